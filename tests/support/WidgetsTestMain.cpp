// The tests of the windows and of the packages with views run with a
// QApplication on the offscreen platform, so that they need no display.

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    // Nothing a test does may reach the user's own settings or data folder.
    QStandardPaths::setTestModeEnabled(true);
    // Date texts are checked in one known locale.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
