#include "QuillmereApp/Views/SymbolIcon.h"

#include <gtest/gtest.h>

namespace {

TEST(SymbolIcon, KnownNamesHaveAnIconEvenWithoutATheme)
{
    for (const char* name : {"folder", "photo.stack", "clock.arrow.circlepath", "exclamationmark.triangle", "trash"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(qm::views::themeIconName(QString::fromLatin1(name)).isEmpty());
        EXPECT_FALSE(qm::views::symbolIcon(QString::fromLatin1(name)).isNull());
    }
}

TEST(SymbolIcon, UnknownNameGivesNullIcon)
{
    EXPECT_TRUE(qm::views::themeIconName(QStringLiteral("no.such.symbol")).isEmpty());
    EXPECT_TRUE(qm::views::symbolIcon(QStringLiteral("no.such.symbol")).isNull());
}

} // namespace
