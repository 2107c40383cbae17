#ifndef ORV_TEST_MODALSEQUENCE_H
#define ORV_TEST_MODALSEQUENCE_H

// Answers modal widgets that open one after another (a question, then a
// choice, then a dialog and its warning), each by the next step, within a
// bounded time. A step runs from an event of its own, so a step may open a
// further modal widget and the sequence goes on inside it. Whatever modal
// dialog is still open when the time is up is rejected, so a test never
// hangs on it.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;

class orvModalSequence
{
  public:
    using step = std::function<void(QWidget*)>;
    explicit orvModalSequence(std::vector<step> steps, int timeoutMs = 10000);
    ~orvModalSequence();
    orvModalSequence(const orvModalSequence&) = delete;
    orvModalSequence& operator=(const orvModalSequence&) = delete;

    int stepsRun() const;
    // Window titles of the modal widgets met, in order.
    QStringList titles() const;

  private:
    struct state;
    std::shared_ptr<state> s;
    QObject* guard;
};

// The button of a dialog or message box with this text; null when none.
QAbstractButton* buttonWithText(QWidget* w, const QString& text);
// A step that clicks the button with this text.
orvModalSequence::step clickText(const QString& text);

#endif
