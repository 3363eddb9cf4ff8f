// The application model's tests run with a Qt event loop and no display.

#include "QuillmereApp/AppLocale.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QCoreApplication application(argc, argv);
    // Nothing a test does may reach the user's own settings or data folder.
    QStandardPaths::setTestModeEnabled(true);
    // Date texts are checked in one known locale, for Qt and ICU alike.
    qm::AppLocale::adopt(QLocale(QLocale::English, QLocale::UnitedStates));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
