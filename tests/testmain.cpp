// Test entry point: the real application object (offscreen), so that the
// configuration store, the log slot, sockets, timers and queued signals work
// in every test. Its configuration file lives in a temporary directory;
// a test may point it elsewhere with setConfFileName.
#include "common/testdata.h"
#include "core/orvapp.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    orvApp app(argc, argv, true);
    app.setApplicationName("ORV");
    app.setOrganizationName("KVD");
    QTemporaryDir confDir;
    app.setConfFileName(confDir.filePath("ORV.ini"));
    ::testing::InitGoogleTest(&argc, argv);
    // A data file named before the tests start (a path constant) and missing
    // from the tree fails the program once, naming the file, and runs nothing.
    const QString missing = checkTestDataTaken();
    if (!missing.isEmpty() && !GTEST_FLAG_GET(list_tests)) {
        fprintf(stderr, "%s\n", qPrintable(missing));
        return 1;
    }
    return RUN_ALL_TESTS();
}
