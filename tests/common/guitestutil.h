#ifndef ORV_TEST_GUITESTUTIL_H
#define ORV_TEST_GUITESTUTIL_H

// Headless set-up shared by the window tests: a temporary configuration file
// and home directory, an answer for modal boxes within a bounded time, and
// screenshots into the build tree.

#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <gtest/gtest.h>

class QAction;
class orvApp;
orvApp* guiApp();

// Every window test derives from this fixture: each test starts on a new,
// empty configuration file in its own home directory.
class orvGuiTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the keys into the configuration file (replacing what it held);
    // keys not given are missing, so they read as their defaults.
    void writeConfig(const QMap<QString, QVariant>& values);
    QString confFile() const;
    QVariant storedValue(const QString& key) const;

    QTemporaryDir home;

  private:
    QByteArray oldHome;
    QString oldConf;
};

// Calls act on the next modal widget (message box, font dialog) that shows
// within timeoutMs; act returns once it has answered it. Returns a flag that
// becomes true once act ran. A modal widget still open at the end of the
// time is rejected, so a test never hangs on it.
class orvModalAnswer
{
  public:
    orvModalAnswer(std::function<void(QWidget*)> act, int timeoutMs = 5000);
    ~orvModalAnswer();
    bool answered() const { return *done; }
    QString seenTitle() const { return *title; }
    QString seenText() const { return *text; }

  private:
    std::shared_ptr<bool> done;
    std::shared_ptr<QString> title;
    std::shared_ptr<QString> text;
    QObject* guard;
};

// Answers a question box by the standard button (QMessageBox::Yes, ...).
std::function<void(QWidget*)> clickButton(int standardButton);

// Saves widget->grab() as <build>/screenshots/<name>.png; returns the path.
QString saveScreenshot(QWidget* widget, const QString& name);

// The widget's action with this text (menus and tool bars), or nullptr.
QAction* action(QWidget& w, const QString& text);

#endif
