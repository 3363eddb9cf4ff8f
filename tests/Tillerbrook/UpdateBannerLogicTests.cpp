// The banner's rules, as tables of cases.

#include "Tillerbrook/UpdateBannerLogic.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qm::updates::test {
namespace {

using namespace UpdateBannerLogic;
using A = UpdateBannerAction;

// Checks the banner's decisions as functions of plain values, mostly through tables whose rows
// hold the inputs and the expected result and are printed on failure. The functions decide whether
// an update goes to the bar or to the standard windows, which window and placement the bar gets,
// which buttons it offers, when the badge may be set or cleared, and how release notes become
// plain text. Windows are described by candidate structs, so no real window is needed.
TEST(UpdateBannerLogic, Route)
{
    struct Case { bool user, critical, info, enabled, window; UpdateBannerRoute expected; };
    // The first row is the one that gives the banner. Each later row flips a single input of it,
    // so a failing row points at the condition that was ignored.
    const Case cases[] = {
        {false, false, false, true, true, UpdateBannerRoute::banner},
        {true, false, false, true, true, UpdateBannerRoute::standard},
        {false, true, false, true, true, UpdateBannerRoute::standard},
        {false, false, true, true, true, UpdateBannerRoute::standard},
        {false, false, false, false, true, UpdateBannerRoute::standard},
        {false, false, false, true, false, UpdateBannerRoute::standard},
    };
    for (const Case& c : cases)
        EXPECT_EQ(route(c.user, c.critical, c.info, c.enabled, c.window), c.expected)
            << c.user << c.critical << c.info << c.enabled << c.window;
}

TEST(UpdateBannerLogic, Actions)
{
    struct Case { UpdateBannerStage stage; bool notes; std::vector<A> expected; };
    // The vectors are compared in order, so the rows fix the sequence of the buttons as well as
    // their presence. During installing, skip is gone with or without notes, while whatsNew
    // depends on the notes flag.
    const Case cases[] = {
        {UpdateBannerStage::notDownloaded, true, {A::whatsNew, A::skip, A::later, A::install}},
        {UpdateBannerStage::downloaded, false, {A::skip, A::later, A::install}},
        {UpdateBannerStage::installing, true, {A::whatsNew, A::later, A::install}},
        {UpdateBannerStage::installing, false, {A::later, A::install}},
    };
    for (const Case& c : cases) EXPECT_EQ(actions(c.stage, c.notes), c.expected) << int(c.stage) << c.notes;
}

TEST(UpdateBannerLogic, BadgeRules)
{
    const QString ours = "1";
    // No badge, an empty one and one that already equals ours all count as free. Any other text,
    // such as "3", gives nullopt, which means that the badge is left as it is.
    EXPECT_EQ(badgeToSet(std::nullopt, ours), ours);
    EXPECT_EQ(badgeToSet(QString(), ours), ours);
    EXPECT_EQ(badgeToSet(QString("1"), ours), ours);
    EXPECT_EQ(badgeToSet(QString("3"), ours), std::nullopt);

    // Clearing needs both a shown text equal to ours and a true last argument; either one alone is
    // refused.
    EXPECT_TRUE(mayClearBadge(QString("1"), ours, true));
    EXPECT_FALSE(mayClearBadge(QString("1"), ours, false));
    EXPECT_FALSE(mayClearBadge(QString("2"), ours, true));
    EXPECT_FALSE(mayClearBadge(std::nullopt, ours, true));
}

TEST(UpdateBannerLogic, Eligibility)
{
    // Builds a case from a default candidate by changing just the fields that matter to it. The
    // "ordinary" row changes nothing and passes, so the defaults must stay eligible or the other
    // rows prove nothing.
    auto with = [](auto change) {
        UpdateWindowCandidate w{.id = 1};
        change(w);
        return w;
    };
    struct Case { const char* name; UpdateWindowCandidate window; bool expected; };
    // The limits are inclusive: 360 by 160 passes, while a width of 359.5 or a height of 159
    // fails. NaN compares false with every number, so the size check has to accept on "large
    // enough" rather than reject on "too small". Being main makes up for canBecomeMain being
    // false.
    const Case cases[] = {
        {"ordinary", with([](auto&) {}), true},
        {"smallest", with([](auto& w) { w.width = 360; w.height = 160; }), true},
        {"too narrow", with([](auto& w) { w.width = 359.5; }), false},
        {"too low", with([](auto& w) { w.height = 159; }), false},
        {"width not a number", with([](auto& w) { w.width = std::nan(""); }), false},
        {"hidden", with([](auto& w) { w.isVisible = false; }), false},
        {"minimised", with([](auto& w) { w.isMiniaturized = true; }), false},
        {"cannot become main", with([](auto& w) { w.canBecomeMain = false; }), false},
        {"main though it cannot become main", with([](auto& w) { w.canBecomeMain = false; w.isMain = true; }), true},
        {"floating", with([](auto& w) { w.isNormalLevel = false; }), false},
        {"sheet", with([](auto& w) { w.isSheet = true; }), false},
        {"panel", with([](auto& w) { w.isPanel = true; }), false},
        {"updater window", with([](auto& w) { w.isUpdaterWindow = true; }), false},
        {"no title bar", with([](auto& w) { w.hasTitleBar = false; }), true},
    };
    for (const Case& c : cases) EXPECT_EQ(isEligible(c.window), c.expected) << c.name;
}

TEST(UpdateBannerLogic, PickWindow)
{
    const UpdateWindowCandidate a{.id = 1};
    UpdateWindowCandidate bMain{.id = 2, .isMain = true};
    const UpdateWindowCandidate cKey{.id = 3, .isKey = true};
    // The main window wins over the key window; without one, the key
    // window wins over the front-most.
    EXPECT_EQ(pickWindow({cKey, a, bMain}), 2);
    EXPECT_EQ(pickWindow({a, cKey}), 3);
    EXPECT_EQ(pickWindow({a, bMain}), 2);
    // At 300 the main window is below the least width of 360 and drops out. The choice then falls
    // to the front-most window 1, to the key window 3 when there is one, and to nothing when no
    // other window is left.
    bMain.width = 300;
    EXPECT_EQ(pickWindow({a, bMain}), 1);
    EXPECT_EQ(pickWindow({a, bMain, cKey}), 3);
    EXPECT_EQ(pickWindow({bMain}), std::nullopt);
    EXPECT_EQ(pickWindow({}), std::nullopt);
    // Eligibility comes before preference: a panel is passed over even though it is key, and the
    // ordinary window behind it is picked.
    const UpdateWindowCandidate keyPanel{.id = 4, .isKey = true, .isPanel = true};
    EXPECT_EQ(pickWindow({keyPanel, a}), 1);
}

TEST(UpdateBannerLogic, Placement)
{
    EXPECT_EQ(placement(true), UpdateBannerPlacement::titlebarAccessory);
    EXPECT_EQ(placement(false), UpdateBannerPlacement::overlay);
}

// Tags have to be removed before entities are decoded. In the other order "&lt;b&gt;" would first
// become a tag and then vanish, while the table expects it to stay readable as "<b>".
TEST(UpdateBannerLogic, NotesText)
{
    struct Case { const char* name; std::optional<QString> description, format; QString expected; };
    // "plain-text" and "markdown" are only trimmed, so tags and entities in them survive. A
    // missing format is treated as HTML, and the format name is matched in any case. In the script
    // row the script's content goes along with its tags, the paragraphs end up on separate lines
    // and the two no-break spaces shrink to one space.
    const Case cases[] = {
        {"absent", std::nullopt, QString("html"), ""},
        {"empty", QString(), QString("plain-text"), ""},
        {"plain text is trimmed only", QString("  A short sentence.\n\n"), QString("plain-text"), "A short sentence."},
        {"markdown keeps its marks", QString(" <b>x</b> &amp; "), QString("markdown"), "<b>x</b> &amp;"},
        {"format HTML in capitals", QString("<b>x</b>"), QString("HTML"), "x"},
        {"list with an entity", QString("<ul><li>One</li><li>Two &amp; three</li></ul>"), std::nullopt,
         QString::fromUtf8("\u2022 One\n\u2022 Two & three")},
        {"script between paragraphs", QString("<p>Version 2</p><script>alert('x')</script><p>Faster&nbsp;&nbsp;sync</p>"),
         std::nullopt, "Version 2\nFaster sync"},
        {"CDATA with heading and breaks", QString("<![CDATA[<h2>New</h2>Line one<br/>Line two]]>"), std::nullopt,
         "New\nLine one\nLine two"},
        {"style across lines, any case", QString("<STYLE type=x>\nb{}\n</STYLE>Kept"), std::nullopt, "Kept"},
        {"escaped tag stays visible", QString("&lt;b&gt;bold&lt;/b&gt;"), std::nullopt, "<b>bold</b>"},
        {"tabs and no-break spaces collapse", QString::fromUtf8("a\t\u00A0 b"), std::nullopt, "a b"},
        {"carriage return kept", QString("a\r\nb"), std::nullopt, "a\r\nb"},
    };
    for (const Case& c : cases) EXPECT_EQ(notesText(c.description, c.format), c.expected) << c.name;
}

// Decoding is a single pass whose output is not scanned again: "&amp;lt;" becomes "&lt;" and stops
// there.
TEST(UpdateBannerLogic, DecodeEntities)
{
    struct Case { const char* name; QString text, expected; };
    // A reference that cannot be decoded stays as written: a surrogate (D800), a hex digit without
    // the x (1F), a capital X, a value past 10FFFF or one too large for 32 bits. Control
    // characters are different, as they are decoded and then dropped: 0, 7F and 9B vanish from the
    // last row, while 9 and 10 remain as tab and line feed.
    const Case cases[] = {
        {"numeric forms", "&#x41;&#66;&#xD800;&#1F;&#X41;", "AB&#xD800;&#1F;&#X41;"},
        {"escaped ampersands decode once", "&amp;lt;b&amp;gt;", "&lt;b&gt;"},
        {"named", "&quot;&apos;&#39;&lt;&gt;&nbsp;&ndash;&mdash;&hellip;&rsquo;&lsquo;&rdquo;&ldquo;",
         QString::fromUtf8("\"''<> \u2013\u2014\u2026\u2019\u2018\u201D\u201C")},
        {"named entities are case-sensitive", "&LT;", "&LT;"},
        {"beyond Unicode", "&#x110000;", "&#x110000;"},
        {"overflow", "&#99999999999;", "&#99999999999;"},
        {"astral", "&#x1F600;", QString::fromUtf8("\U0001F600")},
        {"controls dropped, tab and line feed kept", "a&#0;b&#x7F;c&#9;d&#10;e&#x9B;", "abc\td\ne"},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeEntities(c.text), c.expected) << c.name;
}

} // namespace
} // namespace qm::updates::test
