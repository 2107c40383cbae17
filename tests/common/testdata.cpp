/*
 * Hands tests the paths of stored data, of installed programs and of references that outside tools
 * make on demand. Paths asked for before the tests start are only noted, and checkTestDataTaken()
 * checks them together; after that call testData() throws at once for a missing file.
 * testReference() makes a file on its first request and finds it in the temporary directory later.
 */
#include "common/testdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace
{

// Guards testsStarted and the list in taken().
QMutex mutex;
bool testsStarted = false;

// A local static is built on first use, so testData() can be called while globals of other source
// files are still being initialized.
QStringList& taken()
{
    static QStringList names;
    return names;
}

QString missingMessage(const QString& path)
{
    return QString("test data file missing: %1 (a partial checkout? tests/data/README.md lists the files)")
        .arg(QDir::cleanPath(path));
}

// One directory for the references of this test program.
QString referenceDir()
{
    // Being static, the pointer removes the directory with its contents when the program ends
    // normally.
    static std::unique_ptr<QTemporaryDir> dir;
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        if (!dir->isValid())
            throw testPrerequisiteMissing("cannot make a temporary directory for the test references");
    }
    return dir->path();
}

// An empty file name leaves that channel as it is. A failed start, a run over two minutes, a crash
// and a nonzero exit code all throw.
void run(const QString& program, const QStringList& args, const QString& dir, const QString& stdinFile,
         const QString& stdoutFile)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    if (!stdinFile.isEmpty())
        p.setStandardInputFile(stdinFile);
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    p.start(requireProgram(program), args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw testPrerequisiteMissing(
            QString("%1 %2 failed making a test reference").arg(program, args.join(' ')).toStdString());
}

// gpsdecode -j names its input; the stored references never did.
void gpsdecodeJson(const QString& input, const QString& out)
{
    run("gpsdecode", {"-j"}, referenceDir(), input, out + ".raw");
    QFile raw(out + ".raw");
    QFile f(out);
    if (!raw.open(QIODevice::ReadOnly) || !f.open(QIODevice::WriteOnly))
        throw testPrerequisiteMissing(("cannot write " + out).toStdString());
    // Cuts out the device field, so the result can be compared with references that lack it.
    f.write(raw.readAll().replace("\"device\":\"stdin\",", ""));
}

void make(const QString& name, const QString& dir)
{
    // One convbin run writes all three files, so a later request for another of them finds it
    // already there.
    if (name.startsWith("testglo_rtcm3.211.")) {
        run("convbin",
            {testData("rtklib/testglo.rtcm3"), "-r", "rtcm3", "-tr", "2009/12/18", "23:20", "-v", "2.11",
             "-o", "testglo_rtcm3.211.obs", "-n", "testglo_rtcm3.211.nav", "-g", "testglo_rtcm3.211.gnav"},
            dir, QString(), QString());
    } else if (name == "testglo.rtcm3.gpsdecode.json") {
        gpsdecodeJson(testData("rtklib/testglo.rtcm3"), dir + "/" + name);
    } else if (name == "rtcm3-2.log.gpsdecode.json" || name == "rtcm3-3.log.gpsdecode.json") {
        // Sections 0 to 1 keep the part before the second dot: "rtcm3-2.log.gpsdecode.json" gives
        // "rtcm3-2.log".
        gpsdecodeJson(testData("gpsd/" + name.section('.', 0, 1)), dir + "/" + name);
    } else {
        throw testPrerequisiteMissing(("no such test reference: " + name).toStdString());
    }
}

} // namespace

QString testData(const QString& rel)
{
    const QString path = QString(ORV_TEST_DATA_DIR) + "/" + rel;
    QMutexLocker lock(&mutex);
    // A throw during static initialization would end the program before any test could report it,
    // so the path is only noted here.
    if (!testsStarted)
        taken().append(path);
    else if (!QFileInfo::exists(path))
        throw testPrerequisiteMissing(missingMessage(path).toStdString());
    return path;
}

QByteArray readTestData(const QString& rel)
{
    const QString path = testData(rel);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw testPrerequisiteMissing(missingMessage(path).toStdString());
    return f.readAll();
}

QString requireProgram(const QString& name)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        throw testPrerequisiteMissing(
            QString("program not found: %1 (tools/install-deps.sh installs it)").arg(name).toStdString());
    return path;
}

QString rtcm3Tagger()
{
    requireProgram("python3");
    return QString(ORV_SOURCE_DIR) + "/tests/tools/rtcm3tag.py";
}

QString testReference(const QString& name)
{
    const QString dir = referenceDir();
    const QString path = dir + "/" + name;
    if (!QFileInfo::exists(path))
        make(name, dir);
    // Catches a tool that exits with 0 without writing the file, or a name that matches only the
    // convbin prefix.
    if (!QFileInfo::exists(path))
        throw testPrerequisiteMissing(("test reference not made: " + name).toStdString());
    return path;
}

QByteArray readTestReference(const QString& name)
{
    QFile f(testReference(name));
    if (!f.open(QIODevice::ReadOnly))
        throw testPrerequisiteMissing(("cannot read test reference " + name).toStdString());
    return f.readAll();
}

QString checkTestDataTaken()
{
    QMutexLocker lock(&mutex);
    // Set under the same lock that testData() takes, so each path is either in the list checked
    // here or checked by testData() itself.
    testsStarted = true;
    QStringList missing;
    for (const QString& path : taken())
        if (!QFileInfo::exists(path) && !missing.contains(missingMessage(path)))
            missing.append(missingMessage(path));
    return missing.join('\n');
}
