/*
 * Feeds a list of steps to modal widgets as they appear. A 20 ms timer looks at the active modal
 * widget and queues the next step for each new one. The state is shared between the object and the
 * timer's lambda, while guard owns the timer and cancels queued steps when it is deleted.
 */
#include "common/modalsequence.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

struct orvModalSequence::state {
    std::vector<step> steps;
    size_t next = 0;
    QPointer<QWidget> last; // the modal widget the latest step was given
    QStringList titles;
    QElapsedTimer clock;
};

orvModalSequence::orvModalSequence(std::vector<step> steps, int timeoutMs)
    : s(std::make_shared<state>()), guard(new QObject())
{
    s->steps = std::move(steps);
    s->clock.start();
    auto* timer = new QTimer(guard);
    std::shared_ptr<state> st = s;
    QObject* g = guard;
    QObject::connect(timer, &QTimer::timeout, guard, [st, g, timer, timeoutMs]() {
        // Forgetting a hidden widget lets the same object count as new when it is shown again.
        if (st->last && !st->last->isVisible())
            st->last = nullptr;
        QWidget* modal = QApplication::activeModalWidget();
        if (st->clock.elapsed() > timeoutMs) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                timer->stop();
            return;
        }
        // Polling sees an open widget many times, but it gets one step only.
        if (!modal || modal == st->last || st->next >= st->steps.size())
            return;
        st->last = modal;
        st->titles << modal->windowTitle();
        const step act = st->steps[st->next++];
        QPointer<QWidget> target = modal;
        // Qt does not fire a timer again while its handler runs, so a step called directly could
        // stop the polling by opening a dialog. The QPointer covers a widget destroyed before the
        // step's turn.
        QTimer::singleShot(0, g, [act, target]() {
            if (target)
                act(target);
        });
    });
    timer->start(20);
}

orvModalSequence::~orvModalSequence() { delete guard; }

// Counts a step once it is queued, even if its widget vanished before it ran.
int orvModalSequence::stepsRun() const { return int(s->next); }

QStringList orvModalSequence::titles() const { return s->titles; }

QAbstractButton* buttonWithText(QWidget* w, const QString& text)
{
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

orvModalSequence::step clickText(const QString& text)
{
    return [text](QWidget* w) {
        QAbstractButton* b = buttonWithText(w, text);
        ASSERT_NE(b, nullptr) << "no button " << text.toStdString() << " in "
                              << w->windowTitle().toStdString();
        b->click();
    };
}
