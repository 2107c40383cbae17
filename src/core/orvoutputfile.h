#ifndef ORV_ORVOUTPUTFILE_H
#define ORV_ORVOUTPUTFILE_H

// One file the program writes while it runs: the synchronized observation
// file, a navigation, correction or RINEX file. A file that cannot be opened,
// and the first failed write of each file (a full disk, a file size limit),
// are named once in the log, and the run counts as one whose outputs failed.
// What a failed write held is dropped, so a full disk costs no memory. A file
// removed while it is written, or its directory, is noticed within a second
// and made again, with a log line; a new file whose directory is missing makes
// the directory first. Used by one thread at a time.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

class orvOutputFile
{
  public:
    using logFunction = std::function<void(const QByteArray&)>;
    // How the failure lines begin after the prefix: "Cannot open ..." or "cannot open ...".
    enum verbCase { capitalised, lowerCase };

    // prefix begins every log line ("orvCaster: "), what names the file in it ("output file").
    orvOutputFile(const QByteArray& prefix, const QByteArray& what, logFunction log,
                  verbCase verbs = capitalised);
    ~orvOutputFile(); // writes what is queued and closes
    orvOutputFile(const orvOutputFile&) = delete;
    orvOutputFile& operator=(const orvOutputFile&) = delete;

    enum openResult {
        notOpened,     // failed (logged once per name); writes are dropped until the next open
        openedNew,     // empty: the caller writes what a file begins with
        openedAppended // an existing file continued
    };
    // Closes the open file and opens name: appended to when append is set and
    // the file exists, else from empty.
    openResult open(const QString& name, bool append);
    void close();
    bool isOpen() const { return file != nullptr; }
    QString fileName() const { return name; }

    // Queues the bytes; they are written at flush, or once 64 KiB are queued
    // (a large block with nothing queued before it at once).
    void write(const char* data, qint64 length);
    void write(const QByteArray& data) { write(data.constData(), data.size()); }
    // Writes what is queued: false when that failed (and the bytes are lost).
    bool flush();

    // True when the open file had been removed (or the name now leads
    // nowhere) and has been made again, empty: the caller then writes what a
    // file begins with. Looks at most once a second.
    bool remadeAfterRemoval();

    // Some output file of this process could not be opened or written.
    static bool anyFailed();

  private:
    QFile::OpenMode modeFor(bool append) const;
    void makeDirectory();
    bool reopen(bool append);
    void reportOpenFailure();
    // Writes the bytes; false (the first failure logged) when that failed.
    bool writeOut(const char* data, qint64 length);

    const QByteArray prefix;
    const QByteArray what;
    const logFunction log;
    const verbCase verbs;
    QString name;
    std::unique_ptr<QFile> file; // unbuffered: queued holds what is not yet written
    QByteArray queued;
    QString openFailureName; // last name reported as not openable
    bool writeFailureReported = false;
    QElapsedTimer sinceCheck; // since the file was last looked for
};

#endif
