/*
 * Shows a document in a text browser with buttons to move through its history and to close the
 * window. The constructor builds everything, loads the page and shows the window without waiting
 * for the user. The browser does the navigation itself; its availability signals come back to two
 * slots that enable or disable the buttons.
 */
#include "gui/orvhlpdlg.h"

#include "gui/orvhtml.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

orvHlpDlg::orvHlpDlg(QWidget* parent, const QUrl& url) : QDialog(parent)
{
    // Qt deletes the dialog on close, so it must be created with new, and a plain pointer to it is
    // not valid afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    // At least 1, so that the sizes derived from it are never 0.
    const int u = std::max(1, QFontMetrics(font()).horizontalAdvance(QLatin1Char('w')));

    browser = new orvHtml();
    setWindowTitle(tr("Help Contents"));
    browser->setSource(url);
    browser->setReadOnly(true);
    connect(browser, &QTextBrowser::backwardAvailable, this, &orvHlpDlg::backwardAvailable);
    connect(browser, &QTextBrowser::forwardAvailable, this, &orvHlpDlg::forwardAvailable);

    auto* layout = new QVBoxLayout();
    layout->addWidget(browser);
    auto* buttons = new QHBoxLayout();

    backButton = new QPushButton(tr("Backward"));
    backButton->setMaximumWidth(10 * u);
    // There is no history at first; the button stays disabled until the browser reports a page to
    // go back to.
    backButton->setEnabled(false);
    connect(backButton, &QPushButton::clicked, browser, &QTextBrowser::backward);
    buttons->addWidget(backButton);

    forwardButton = new QPushButton(tr("Forward"));
    forwardButton->setMaximumWidth(10 * u);
    forwardButton->setEnabled(false);
    connect(forwardButton, &QPushButton::clicked, browser, &QTextBrowser::forward);
    buttons->addWidget(forwardButton);

    closeButton = new QPushButton(tr("Close"));
    closeButton->setMaximumWidth(10 * u);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(closeButton);

    layout->addLayout(buttons);
    // The layout makes the browser and buttons children of the dialog, so they are deleted with
    // it.
    setLayout(layout);
    resize(60 * u, 60 * u);
    show();
}

orvHlpDlg::~orvHlpDlg() = default;

void orvHlpDlg::backwardAvailable(bool available) { backButton->setEnabled(available); }

void orvHlpDlg::forwardAvailable(bool available) { forwardButton->setEnabled(available); }
