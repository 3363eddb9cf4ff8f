// The window host and the bar, wired offscreen: where the bar goes, how it
// follows windows that close, shrink, minimise and activate, its buttons,
// keys and release-notes popup.

#include "BannerFakes.h"

#include "Tillerbrook/UpdateBannerHost.h"
#include "Tillerbrook/UpdateBannerView.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace qm::updates::test {
namespace {

// Shows real windows offscreen and checks what the host does with the bar in them. present hands
// over an offer, the host picks a window and places an UpdateBannerView there, and a button, a key
// or choose ends the offer and takes the bar away. The bar becomes a tool bar row in a
// QMainWindow, an inset above the content of another titled window, or an overlay in a frameless
// one. Moves and layout depend on events, so the tests run the event loop before they measure.
// Some tests build a view directly from the banner instead.
UpdateBanner::Offer offer(UpdateBannerStage stage = UpdateBannerStage::notDownloaded, QString notes = "Faster sync",
                          std::optional<QUrl> url = std::nullopt)
{
    return {"Quillmere", "2.0", "1.0", std::move(notes), std::move(url), stage};
}

// ASSERT_TRUE needs a function that returns void. A failure here leaves just this helper, and the
// calling test carries on.
void showAndActivate(QWidget& window)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// Gives null when the host has no bar. The bar belongs to the offer being shown, so call this
// again after a new present rather than keep the old pointer.
UpdateBannerView* barOf(UpdateBanner& banner) { return qobject_cast<UpdateBannerView*>(banner.host().bar()); }

class UpdateBar : public ::testing::Test {
protected:
    void SetUp() override { banner = makeBanner(record); }
    // The windows local to a test are already destroyed at this point. Deferred deletions are
    // flushed by hand because no event loop runs between tests, and widgets waiting for deletion
    // would otherwise linger into the next one.
    void TearDown() override
    {
        banner->host().teardown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Members are destroyed in reverse order, so the banner goes before the record it was made
    // from.
    BannerRecord record;
    std::unique_ptr<UpdateBanner> banner;
};

TEST(OfferTextChoice, WidestThatFits)
{
    struct Case { int available; int expected; };
    // The widths run from the longest text to the shortest, and the first that fits is taken. 300
    // available still takes index 0, 299 falls to the 180 wide text at index 1, and 100 to index
    // 2. With 10 nothing fits, yet the last index is returned, so there is still a text to show.
    const std::array<int, 3> widths = {300, 180, 80};
    for (const Case c : {Case{400, 0}, Case{300, 0}, Case{299, 1}, Case{180, 1}, Case{100, 2}, Case{10, 2}})
        EXPECT_EQ(offerTextChoice(c.available, widths), c.expected) << c.available;
}

TEST_F(UpdateBar, MainWindowGetsARowOfItsOwn)
{
    QMainWindow window;
    auto* tools = new QToolBar("Tools");
    window.addToolBar(tools);
    window.resize(1000, 600);
    showAndActivate(window);
    banner->present(offer(), [](UpdateBannerChoice) {});
    ASSERT_EQ(banner->host().window(), &window);
    QToolBar* row = banner->host().accessory();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(window.toolBarArea(row), Qt::TopToolBarArea);
    // A wait of zero lets pending layout events run, so that the bar has its final size when it is
    // measured.
    QTest::qWait(0);
    EXPECT_GE(barOf(*banner)->height(), 30);
    EXPECT_GE(barOf(*banner)->width(), 900);
    // The break sits before the window's own tool bar and pushes it to the next line, which leaves
    // the top row to the bar. It has to go together with the bar, or the window's tool bars would
    // stay rearranged.
    EXPECT_TRUE(window.toolBarBreak(tools));
    banner->choose(UpdateBannerChoice::later);
    EXPECT_EQ(banner->host().accessory(), nullptr);
    EXPECT_FALSE(window.toolBarBreak(tools));
    // The frame is remembered for any choice made while a window held the bar, here later, and not
    // just for install.
    EXPECT_TRUE(banner->lastFrame);
}

TEST_F(UpdateBar, FramelessWindowGetsAnOverlayThatFollowsItsWidth)
{
    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.resize(700, 400);
    showAndActivate(window);
    banner->present(offer(), [](UpdateBannerChoice) {});
    QWidget* overlay = banner->host().overlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->parentWidget(), &window);
    // The height is compared with itself, so what this fixes is the position and the width.
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 700, overlay->height()));
    window.resize(800, 400);
    // The overlay has to follow the window's new width without being presented again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->width() == 800; }, 5000));
}

TEST_F(UpdateBar, NarrowTitledWindowGetsTheBarAboveItsContentWithItsTextCut)
{
    // A window like More Apps: a title bar, one fixed size, a list at the top.
    QWidget window;
    window.setFixedSize(440, 400);
    auto* layout = new QVBoxLayout(&window);
    // Without margins the heights of the bar and the list add up to exactly the window's 400.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = new QListWidget;
    list->addItem("First row");
    layout->addWidget(list);
    showAndActivate(window);
    // Taken before the bar arrives, so that the last check can tell whether the inset was fully
    // undone.
    const QMargins before = window.contentsMargins();
    banner->present(offer(), [](UpdateBannerChoice) {});
    ASSERT_EQ(banner->host().window(), &window);
    ASSERT_TRUE(banner->host().isInset());
    UpdateBannerView* bar = barOf(*banner);
    QTest::qWait(0);
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 440, bar->height()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->geometry().top() >= bar->height(); }, 5000));
    // The window has a fixed size and cannot grow, so the bar's height has to come out of the
    // list.
    EXPECT_EQ(list->height(), 400 - bar->height());
    // The text is shown, cut if need be, and every button within the bar.
    auto* text = bar->findChild<QLabel*>("UpdateBannerOffer");
    EXPECT_TRUE(text->text().startsWith("V")) << text->text().toStdString();
    EXPECT_GT(text->width(), 1);
    for (const UpdateBannerAction action :
         {UpdateBannerAction::whatsNew, UpdateBannerAction::skip, UpdateBannerAction::later, UpdateBannerAction::install})
        EXPECT_LE(bar->button(action)->geometry().right(), bar->width()) << int(action);
    banner->choose(UpdateBannerChoice::later);
    EXPECT_EQ(window.contentsMargins(), before);
}

TEST_F(UpdateBar, MainWindowIsPreferredWhileOpen)
{
    QMainWindow main;
    main.resize(1000, 600);
    QWidget narrow;
    narrow.resize(440, 400);
    showAndActivate(main);
    showAndActivate(narrow);
    // The narrow window is active and was shown last, so activity alone would favour it. The
    // QMainWindow must win all the same until it is hidden.
    QApplication::setActiveWindow(&narrow);
    banner->present(offer(), [](UpdateBannerChoice) {});
    EXPECT_EQ(banner->host().window(), &main);
    banner->choose(UpdateBannerChoice::later);
    main.hide();
    banner->present(offer(), [](UpdateBannerChoice) {});
    EXPECT_EQ(banner->host().window(), &narrow);
}

TEST_F(UpdateBar, CurrentVersionFollowsTheFirstSentenceAndInstallIsTheDefault)
{
    banner->setOffer(offer());
    UpdateBannerView view(*banner);
    // 1400 is wide enough for the longest text, which has index 0. The current version is checked
    // in that form.
    view.resize(1400, 30);
    view.show();
    QTest::qWait(0);
    ASSERT_EQ(view.offerTextShown(), 0);
    auto* first = view.findChild<QLabel*>("UpdateBannerOffer");
    auto* current = view.findChild<QLabel*>("UpdateBannerCurrent");
    ASSERT_TRUE(first && current);
    EXPECT_EQ(current->text(), "You have version 1.0.");
    // From the end of the first sentence's text to the second's start.
    const int gap = current->geometry().left() - (first->geometry().left() +
                                                  first->fontMetrics().horizontalAdvance(first->text()));
    EXPECT_GT(gap, 0);
    EXPECT_LE(gap, 10);
    QPushButton* install = view.button(UpdateBannerAction::install);
    EXPECT_TRUE(install->isDefault());
    // The button is painted in the highlight colour, so the default is visible and not merely
    // reachable by key.
    EXPECT_EQ(install->palette().color(QPalette::Button), view.palette().color(QPalette::Highlight));
}

TEST_F(UpdateBar, FollowsWindowsThatCloseShrinkAndMinimise)
{
    QMainWindow first, second;
    first.resize(800, 600);
    second.resize(700, 500);
    showAndActivate(second);
    showAndActivate(first);
    banner->present(offer(), [](UpdateBannerChoice) {});
    QWidget* holder = banner->host().window();
    ASSERT_NE(holder, nullptr);
    // Either window may be picked first, so the test asks which one holds the bar and works with
    // the other from there.
    QWidget* other = holder == &first ? static_cast<QWidget*>(&second) : &first;

    // Closing the bar's window moves the bar to the other one.
    holder->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->host().window() == other; }, 5000));

    // Shrinking it below the smallest size leaves no window for the bar.
    other->resize(300, 500);
    // 300 is below the least width of 360, and the first window is already closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->host().window() == nullptr; }, 5000));
    // Losing the last suitable window takes away the bar but not the offer, which waits for a
    // window to come back.
    EXPECT_TRUE(banner->offer());

    // Back to its size and activated: the bar returns.
    other->resize(700, 500);
    other->showNormal();
    // Clearing the active window first makes the next call a real change. If the window already
    // counted as active, setting it again would send no activation event, and the host would have
    // nothing to react to.
    QApplication::setActiveWindow(nullptr);
    QApplication::setActiveWindow(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->host().window() == other; }, 5000));

    // Minimised: the bar leaves; restored and activated: it returns.
    other->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->host().window() == nullptr; }, 5000));
    other->showNormal();
    QApplication::setActiveWindow(nullptr);
    QApplication::setActiveWindow(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->host().window() == other; }, 5000));
}

TEST_F(UpdateBar, WindowDeletedUnderTheBar)
{
    // Created on the heap so that it can be destroyed while it still holds the bar.
    auto* window = new QMainWindow;
    window->resize(800, 600);
    showAndActivate(*window);
    // Not shown yet, so it is no candidate until the first window is gone.
    QWidget frameless;
    frameless.setWindowFlag(Qt::FramelessWindowHint);
    frameless.resize(600, 400);
    banner->present(offer(), [](UpdateBannerChoice) {});
    ASSERT_EQ(banner->host().window(), window);
    delete window;
    // Read straight after the delete without running the event loop: the host must let go of the
    // window during its destruction, or it would be left with a dangling pointer.
    EXPECT_EQ(banner->host().window(), nullptr);
    showAndActivate(frameless);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->host().window() == &frameless; }, 5000));
    EXPECT_NE(banner->host().overlay(), nullptr);
}

TEST_F(UpdateBar, UpdaterWindowsAndPanelsAreNeverChosen)
{
    QWidget updaterWindow;
    markAsUpdaterWindow(updaterWindow);
    updaterWindow.resize(800, 600);
    QWidget panel(nullptr, Qt::Tool);
    panel.resize(800, 600);
    showAndActivate(updaterWindow);
    panel.show();
    // Both windows are visible and large enough, so what rules them out is what they are. The two
    // checks below show the flag responsible for each.
    EXPECT_EQ(banner->host().bestWindow(), nullptr);
    EXPECT_TRUE(UpdateBannerHost::makeCandidate(panel).isPanel);
    EXPECT_TRUE(UpdateBannerHost::makeCandidate(updaterWindow).isUpdaterWindow);
}

TEST_F(UpdateBar, ButtonsFollowTheStage)
{
    // whatsNew and skip say whether that button is expected, and install holds the expected label
    // of the button that is present at all three stages.
    struct Case { UpdateBannerStage stage; QString notes; bool whatsNew, skip; const char* install; };
    const Case cases[] = {
        {UpdateBannerStage::installing, "n", true, false, "Restart to Update"},
        {UpdateBannerStage::downloaded, "n", true, true, "Install"},
        {UpdateBannerStage::notDownloaded, "", false, true, "Install"},
    };
    for (const Case& c : cases) {
        banner->setOffer(offer(c.stage, c.notes));
        UpdateBannerView view(*banner);
        // button returns null for an action that has no button in this view.
        EXPECT_EQ(view.button(UpdateBannerAction::whatsNew) != nullptr, c.whatsNew);
        EXPECT_EQ(view.button(UpdateBannerAction::skip) != nullptr, c.skip);
        ASSERT_NE(view.button(UpdateBannerAction::install), nullptr);
        EXPECT_EQ(view.button(UpdateBannerAction::install)->text(), c.install);
    }
    banner->setOffer(std::nullopt);
    UpdateBannerView empty(*banner);
    EXPECT_TRUE(empty.findChildren<QPushButton*>().isEmpty());
}

TEST_F(UpdateBar, ButtonsAndKeysChoose)
{
    QMainWindow window;
    window.resize(1000, 600);
    showAndActivate(window);
    std::vector<UpdateBannerChoice> choices;
    banner->present(offer(), [&](UpdateBannerChoice choice) { choices.push_back(choice); });
    // Qt matches shortcuts only in the active window, so a key sent too early would be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_L, barKeyModifiers);
    EXPECT_EQ(choices, std::vector{UpdateBannerChoice::later});

    banner->present(offer(), [&](UpdateBannerChoice choice) { choices.push_back(choice); });
    // The first choice took the old bar away, so the button is looked up in the bar of the new
    // offer.
    QTest::mouseClick(barOf(*banner)->button(UpdateBannerAction::skip), Qt::LeftButton);
    EXPECT_EQ(choices.back(), UpdateBannerChoice::skip);

    // A key whose button is not shown does nothing.
    banner->present(offer(UpdateBannerStage::installing, ""), [&](UpdateBannerChoice choice) { choices.push_back(choice); });
    // With installing and empty notes there is neither a skip nor a whatsNew button. The count
    // stays at the two earlier choices, so both keys were ignored.
    QTest::keyClick(&window, Qt::Key_S, barKeyModifiers);
    QTest::keyClick(&window, Qt::Key_N, barKeyModifiers);
    EXPECT_EQ(choices.size(), 2u);
    QTest::keyClick(&window, Qt::Key_I, barKeyModifiers);
    EXPECT_EQ(choices.back(), UpdateBannerChoice::install);
}

TEST_F(UpdateBar, WhatsNewOpensThePageOrThePopup)
{
    QMainWindow window;
    window.resize(1000, 600);
    showAndActivate(window);

    // Only a web page: it is opened and no popup appears.
    banner->present(offer(UpdateBannerStage::notDownloaded, "", QUrl("https://example.org/notes")), [](auto) {});
    // With empty notes there is nothing to put into a popup, so the tap goes straight to the page.
    barOf(*banner)->whatsNewTapped();
    EXPECT_FALSE(barOf(*banner)->showNotes());
    ASSERT_EQ(record.opened.size(), 1u);

    // Notes and a page: the popup shows the notes as plain text and a link
    // that opens the page and leaves the popup open.
    banner->present(offer(UpdateBannerStage::notDownloaded, "<b>Faster</b>", QUrl("https://example.org/notes")),
                    [](auto) {});
    UpdateBannerView* bar = barOf(*banner);
    QTest::mouseClick(bar->button(UpdateBannerAction::whatsNew), Qt::LeftButton);
    ASSERT_TRUE(bar->showNotes());
    QWidget* popup = bar->notesPopup();
    // The tags come through literally, which shows that the notes are set as text and not
    // interpreted as markup.
    EXPECT_EQ(popup->findChild<QPlainTextEdit*>()->toPlainText(), "<b>Faster</b>");
    auto* open = popup->findChild<QPushButton*>("OpenReleaseNotes");
    ASSERT_NE(open, nullptr);
    open->click();
    // The list still holds the page opened in the first part, so the link accounts for the second
    // entry.
    EXPECT_EQ(record.opened.size(), 2u);
    EXPECT_TRUE(bar->showNotes());

    // Escape closes the popup and leaves the offer.
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_FALSE(bar->showNotes());
    EXPECT_TRUE(banner->offer());

    // Without a page there is no link; Return installs.
    std::vector<UpdateBannerChoice> choices;
    banner->present(offer(), [&](UpdateBannerChoice choice) { choices.push_back(choice); });
    // The offer has changed, so the bar is fetched again instead of using the pointer from before.
    bar = barOf(*banner);
    bar->whatsNewTapped();
    ASSERT_TRUE(bar->showNotes());
    EXPECT_EQ(bar->notesPopup()->findChild<QPushButton*>("OpenReleaseNotes"), nullptr);
    // The key goes to the popup, not to the window, and still has to end the offer as the install
    // button would.
    QTest::keyClick(bar->notesPopup(), Qt::Key_Return);
    EXPECT_EQ(choices, std::vector{UpdateBannerChoice::install});
    EXPECT_FALSE(banner->offer());
}

TEST_F(UpdateBar, NarrowingSwitchesTheOfferText)
{
    banner->setOffer(offer());
    UpdateBannerView view(*banner);
    view.resize(1400, 30);
    view.show();
    QTest::qWait(0);
    EXPECT_EQ(view.offerTextShown(), 0);
    int shown = 0;
    auto* text = view.findChild<QLabel*>("UpdateBannerOffer");
    // Down to the narrowest window that may hold the bar, the text is cut
    // but never dropped.
    for (int width = 1400; width >= UpdateBannerLogic::minWindowWidth; width -= 10) {
        view.resize(width, 30);
        // Read before the event loop runs, so the text has to be chosen while the resize is
        // handled. The button's position is checked after the wait, once the layout has settled.
        const int now = view.offerTextShown();
        EXPECT_GE(now, shown);
        shown = now;
        EXPECT_FALSE(text->text().isEmpty()) << width;
        EXPECT_GT(text->width(), 1) << width;
        QTest::qWait(0);
        EXPECT_LE(view.button(UpdateBannerAction::install)->geometry().right(), width) << width;
    }
    // The narrowest width must have reached the shortest text, index 2.
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(text->text().startsWith("V")) << text->text().toStdString();
}

} // namespace
} // namespace qm::updates::test
