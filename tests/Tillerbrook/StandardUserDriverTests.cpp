// The engine's own windows, as the standard user driver shows them.

#include "BannerFakes.h"

#include "Tillerbrook/StandardUserDriver.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <vector>

namespace qm::updates::test {
namespace {

// Drives the standard user driver's message boxes and checks that an update found gets one reply
// whether a button or a dismissal closes its window, and that a box is at least as wide as its
// title needs. The boxes are reached through the driver or among the application's top-level
// widgets, then clicked or measured.
TEST(StandardUserDriver, UpdateFoundIsAnsweredOnceWhicheverWayItCloses)
{
    StandardUserDriver driver;
    std::vector<UserUpdateChoice> replies;
    driver.showUpdateFound(sampleItem("2.0"), {}, [&](UserUpdateChoice choice) { replies.push_back(choice); });
    auto* box = qobject_cast<QMessageBox*>(driver.currentWindow());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(belongsToUpdater(*box));
    EXPECT_EQ(box->detailedText(), QString::fromUtf8("\u2022 Faster"));
    QPushButton* skip = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == "Skip This Version") skip = qobject_cast<QPushButton*>(button);
    ASSERT_NE(skip, nullptr);
    skip->click();
    // Comparing the whole vector also shows that the click gave no second reply.
    EXPECT_EQ(replies, std::vector{UserUpdateChoice::skip});

    driver.showUpdateFound(sampleItem("2.1"), {}, [&](UserUpdateChoice choice) { replies.push_back(choice); });
    driver.dismissUpdateInstallation();
    // Both callbacks fill the same vector, so a size of two means that the first one was not
    // called again.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies.back(), UserUpdateChoice::dismiss);
}

TEST(StandardUserDriver, WindowsAreWideEnoughForTheirTitle)
{
    StandardUserDriver driver;
    driver.showUpdaterError(QStringLiteral("Short."), {});
    QMessageBox* box = nullptr;
    // The visibility check passes over message boxes that still exist but are hidden.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QMessageBox*>(window); found && found->isVisible()) box = found;
    ASSERT_NE(box, nullptr);
    // The title is measured in bold, which usually runs wider than the box's own font.
    QFont bold = box->font();
    bold.setBold(true);
    const int title = QFontMetrics(bold).horizontalAdvance(box->windowTitle());
    EXPECT_GE(box->width(), messageBoxLeastWidth(title));
    // The least width leaves room for the window's buttons beside the title.
    for (const int width : {0, 100, 300, 1000}) EXPECT_GE(messageBoxLeastWidth(width), width + 180) << width;
    box->close();
}

} // namespace
} // namespace qm::updates::test
