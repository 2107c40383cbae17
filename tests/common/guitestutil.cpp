/*
 * Gives window tests their own home directory and configuration file, and answers modal boxes from
 * a timer while the test is blocked inside them. The fixture swaps HOME and the application's
 * configuration name before each test and puts both back afterwards. An answer object must exist
 * before the code that opens the box runs, because its timer fires from the event loop of that
 * box.
 */
#include "common/guitestutil.h"
#include "common/settingstestutil.h"

#include "core/orvapp.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPixmap>
#include <QSettings>
#include <QTimer>

orvApp* guiApp() { return qobject_cast<orvApp*>(QCoreApplication::instance()); }

void orvGuiTest::SetUp()
{
    ASSERT_TRUE(home.isValid());
    oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    oldConf = guiApp()->confFileName();
    guiApp()->setConfFileName(home.filePath("ORV.ini"));
}

void orvGuiTest::TearDown()
{
    // No window of a test outlives it.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->testAttribute(Qt::WA_DeleteOnClose) && w->isVisible())
            w->close();
    // Closing such a window only schedules its deletion. Delivering the deletions here runs the
    // destructors while the test's configuration file and HOME are still in force.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    guiApp()->setConfFileName(oldConf);
    qputenv("HOME", oldHome);
}

QString orvGuiTest::confFile() const { return home.filePath("ORV.ini"); }

void orvGuiTest::writeConfig(const QMap<QString, QVariant>& values)
{
    QFile::remove(confFile());
    orvWriteConf(confFile(), std::map<QString, QVariant>(values.toStdMap()));
}

QVariant orvGuiTest::storedValue(const QString& key) const
{
    QSettings settings(confFile(), QSettings::IniFormat);
    return settings.value(key);
}

orvModalAnswer::orvModalAnswer(std::function<void(QWidget*)> act, int timeoutMs)
    : done(std::make_shared<bool>(false)), title(std::make_shared<QString>()),
      text(std::make_shared<QString>()), guard(new QObject())
{
    auto* timer = new QTimer(guard);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto doneFlag = done;
    auto seenTitle = title;
    auto seenText = text;
    // The lambda holds its own copies of the shared pointers. Title and text are stored before act
    // runs, since act may close the box, and the flag limits act to one call.
    QObject::connect(timer, &QTimer::timeout, guard, [=]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && !*doneFlag) {
            *seenTitle = modal->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                *seenText = box->text();
            *doneFlag = true;
            act(modal);
            return;
        }
        // This goes on after an answer too: once time is up, each tick rejects one open dialog,
        // and the first tick that finds none stops the timer.
        if (clock->elapsed() > timeoutMs) {
            // Whatever is still open by now would hang the test.
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                timer->stop();
        }
    });
    timer->start(20);
}

orvModalAnswer::~orvModalAnswer() { delete guard; }

std::function<void(QWidget*)> clickButton(int standardButton)
{
    return [standardButton](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // A failed assertion leaves only this lambda, so the box stays open until the time limit
        // of orvModalAnswer rejects it.
        ASSERT_NE(box, nullptr) << "not a message box: " << w->metaObject()->className();
        QAbstractButton* button = box->button(QMessageBox::StandardButton(standardButton));
        ASSERT_NE(button, nullptr);
        button->click();
    };
}

QString saveScreenshot(QWidget* widget, const QString& name)
{
    QDir dir(ORV_SCREENSHOT_DIR);
    dir.mkpath(".");
    const QString path = dir.filePath(name + ".png");
    widget->grab().save(path);
    return path;
}

QAction* action(QWidget& w, const QString& text)
{
    for (QAction* a : w.findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}
