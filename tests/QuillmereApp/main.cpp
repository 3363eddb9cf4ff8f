// The application model's tests run with a Qt event loop and no display.

#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QCoreApplication application(argc, argv);
    // Nothing a test does may reach the user's own settings or data folder.
    QStandardPaths::setTestModeEnabled(true);
    // Date texts are checked in one known locale.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
