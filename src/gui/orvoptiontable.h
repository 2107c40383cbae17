#ifndef ORV_ORVOPTIONTABLE_H
#define ORV_ORVOPTIONTABLE_H

// The window's option pages from one table: each option's key, kind, page,
// place, caption, choices or range, width, enabling rule and help text. The
// table makes the widgets, lays them out, gives them their help texts,
// greys them by their rules and saves them.

#include <QHash>
#include <QString>
#include <Qt>

#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QObject;
class QSpinBox;
class QWidget;
class orvSettings;

class orvOptionTable
{
  public:
    enum kind { text, tick, choice, number };
    // How an option shows that it is greyed: by a style sheet or by a palette.
    enum look { byStyle, byPalette };

    // A cell of a page's grid: row, column, columns spanned, alignment.
    struct t_place {
        int row = 0;
        int col = 0;
        int colSpan = 1;
        Qt::Alignment align = Qt::Alignment();
    };
    // The caption's label: its text, its column in the option's row (right
    // of the option when the column is beyond it) and its alignment.
    struct t_caption {
        const char* text = "";
        int col = 0;
        Qt::Alignment align = Qt::Alignment();
    };
    // A choice's comma-separated list, or a number's range.
    struct t_values {
        const char* choices = nullptr;
        int min = 0;
        int max = 0;
        int step = 1;
        const char* suffix = "";
    };
    // The option is enabled when one of the options named in "on" is set
    // (not empty), and, when "ifKey" is given, that option's text equals
    // "ifText" (or differs from it, when "ifEqual" is false). An option
    // without a rule stays enabled.
    struct t_rule {
        look how = byStyle;
        const char* on[2] = {nullptr, nullptr};
        const char* ifKey = nullptr;
        const char* ifText = nullptr;
        bool ifEqual = true;
    };
    struct t_option {
        const char* key;
        kind what;
        int page;
        t_place place;
        t_caption caption;
        t_values values;
        int width; // maximum width in width units (letters w); 0: none
        t_rule rule;
        const char* help; // the What's This text
    };
    // A page: its title, the minimum width of its caption column in width
    // units, and its closing line of text with its place. Empty rows after
    // that line up to the sixth hold blank labels, so that pages of fewer
    // rows keep the same row height.
    struct t_page {
        const char* title;
        int captionWidth;
        const char* summary;
        t_place summaryPlace;
    };
    // A label of a page that belongs to no single option.
    struct t_label {
        int page;
        const char* text;
        t_place place;
    };

    static constexpr int pageCount = 10;

    // The options in the order they stand on their pages.
    static const std::vector<t_option>& options();
    static const std::vector<t_page>& pages(); // pageCount of them
    static const std::vector<t_label>& labels();

    // Makes every option's widget from the settings, with its help text and
    // width, and lays it out on its page (pages[i] holds page i, which is
    // given its layout here). unit is the width of the letter w.
    orvOptionTable(QWidget* const* pages, int unit, orvSettings& settings);

    QWidget* widget(const QString& key) const { return widgets.value(key); }
    QLineEdit* lineEdit(const QString& key) const;
    QSpinBox* spinBox(const QString& key) const;
    // The options whose value some rule reads.
    std::vector<QWidget*> ruleInputs() const;

    // Applies the rules that read the option "from", or every rule when from
    // is null.
    void applyRules(const QObject* from) const;
    // Writes every option's value under its key.
    void save(orvSettings& settings) const;

  private:
    QHash<QString, QWidget*> widgets; // owned by their pages
};

#endif
