// Test entry point: the real application object (offscreen), so that the
// configuration store, the log slot, sockets, timers and queued signals work
// in every test. Its configuration file lives in a temporary directory;
// a test may point it elsewhere with setConfFileName.
#include "core/orvapp.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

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
    return RUN_ALL_TESTS();
}
