#include "core/orvoutputfile.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr qint64 queueLimit = 64 * 1024; // bytes queued before they are written
constexpr qint64 directBytes = 4096;     // a block this large is not queued
constexpr int checkInterval_ms = 1000;   // a removed file is looked for this often

std::atomic<bool> outputsFailed{false};
} // namespace

orvOutputFile::orvOutputFile(const QByteArray& prefix, const QByteArray& what, logFunction log,
                             verbCase verbs)
    : prefix(prefix), what(what), log(std::move(log)), verbs(verbs)
{
}

orvOutputFile::~orvOutputFile() { close(); }

bool orvOutputFile::anyFailed() { return outputsFailed.load(); }

QFile::OpenMode orvOutputFile::modeFor(bool append) const
{
    return QIODevice::WriteOnly | QIODevice::Unbuffered | (append ? QIODevice::Append : QIODevice::Truncate);
}

void orvOutputFile::makeDirectory()
{
    const QString dir = QFileInfo(name).absolutePath();
    if (QFileInfo::exists(dir) || !QDir().mkpath(dir))
        return; // a directory that cannot be made fails the open, which says so
    log(prefix + "directory " + QFile::encodeName(dir) + " of " + what + " " + QFile::encodeName(name) +
        " was missing: made again");
}

void orvOutputFile::reportOpenFailure()
{
    outputsFailed = true;
    file.reset();
    if (openFailureName == name)
        return;
    openFailureName = name;
    log(prefix + (verbs == capitalised ? "Cannot open " : "cannot open ") + what + " " +
        QFile::encodeName(name));
}

orvOutputFile::openResult orvOutputFile::open(const QString& newName, bool append)
{
    close();
    if (newName != name)
        writeFailureReported = false;
    name = newName;
    makeDirectory();
    const bool appended = append && QFileInfo::exists(name);
    file = std::make_unique<QFile>(name);
    if (!file->open(modeFor(appended))) {
        reportOpenFailure();
        return notOpened;
    }
    sinceCheck.start();
    return appended ? openedAppended : openedNew;
}

void orvOutputFile::close()
{
    flush();
    file.reset();
    queued.clear();
}

void orvOutputFile::write(const char* data, qint64 length)
{
    if (!file)
        return;
    // A large block with nothing before it leaves at once, without a copy.
    if (queued.isEmpty() && length >= directBytes) {
        writeOut(data, length);
        return;
    }
    queued.append(data, length);
    if (queued.size() >= queueLimit)
        flush();
}

bool orvOutputFile::flush()
{
    if (!file || queued.isEmpty())
        return true;
    const bool ok = writeOut(queued.constData(), queued.size());
    queued.resize(0); // written or lost: a full disk must not fill the memory as well
    return ok;
}

bool orvOutputFile::writeOut(const char* p, qint64 left)
{
    const int fd = file->handle();
    int error = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        p += n;
        left -= n;
    }
    if (error == 0)
        return true;
    outputsFailed = true;
    if (!writeFailureReported) {
        writeFailureReported = true;
        log(prefix + (verbs == capitalised ? "Cannot write " : "cannot write ") + what + " " +
            QFile::encodeName(name) + ": " + std::strerror(error));
    }
    return false;
}

bool orvOutputFile::reopen(bool append)
{
    file = std::make_unique<QFile>(name);
    if (!file->open(modeFor(append))) {
        reportOpenFailure();
        return false;
    }
    return true;
}

bool orvOutputFile::remadeAfterRemoval()
{
    if (!file || sinceCheck.elapsed() < checkInterval_ms)
        return false;
    sinceCheck.start();
    struct stat own, atName;
    if (::fstat(file->handle(), &own) != 0)
        return false;
    const QByteArray path = QFile::encodeName(name);
    const bool found = ::stat(path.constData(), &atName) == 0;
    if (found && atName.st_dev == own.st_dev && atName.st_ino == own.st_ino && own.st_nlink > 0)
        return false;

    // Written on, the file would take the data where nobody finds them
    // (a clean-up job's removal, a directory deleted with its files). What
    // is queued goes into the file at the name.
    file.reset();
    if (found) {
        // Another file has taken the name: continued, never replaced.
        if (reopen(true))
            log(prefix + what + " " + path + " was replaced: written on in the file now at its name");
        return false;
    }
    makeDirectory();
    if (!reopen(false))
        return false;
    log(prefix + what + " " + path + " was removed: made again");
    return true;
}
