#include <QTemporaryDir>

#ifdef KORVANE_DIRECTORY_HAS_UI
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include <gtest/gtest.h>

// The windows need an application object and the network its event loop.
// The mail form reads the user's settings file: it is kept in a folder of
// the run's own.
int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", config.path().toUtf8());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef KORVANE_DIRECTORY_HAS_UI
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
