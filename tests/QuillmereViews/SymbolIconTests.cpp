/*
 * Checks that known symbol names give usable icons, that an unknown name gives a null one, and
 * that the kinds of fix stay apart by sight. One guard type strips Qt's process-wide theme
 * settings for the length of a scope and puts them back. A helper paints an icon into a fixed-size
 * image, so that icons are compared by their pixels and not by their names.
 */
#include "QuillmereApp/Views/FixPanelLogic.h"
#include "QuillmereApp/Views/SymbolIcon.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// No icon theme for one test: what a bare X server gives.
class WithoutIconTheme {
public:
    // The initialisers copy the settings before the body clears them; QIcon holds these for the
    // whole process, so later tests would otherwise run without a theme too.
    WithoutIconTheme()
        : name_(QIcon::themeName()),
          fallback_(QIcon::fallbackThemeName()),
          paths_(QIcon::themeSearchPaths()),
          fallbackPaths_(QIcon::fallbackSearchPaths())
    {
        QIcon::setThemeSearchPaths({});
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName(QString());
        QIcon::setFallbackThemeName(QString());
    }
    ~WithoutIconTheme()
    {
        QIcon::setThemeSearchPaths(paths_);
        QIcon::setFallbackSearchPaths(fallbackPaths_);
        QIcon::setFallbackThemeName(fallback_);
        QIcon::setThemeName(name_);
    }

private:
    QString name_, fallback_;
    QStringList paths_, fallbackPaths_;
};

QImage rendered(const QIcon& icon)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so without this fill two equal icons could compare as
    // different.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, image.rect());
    return image;
}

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

TEST(SymbolIcon, EachWayOfSettingDatesHasItsOwnIconWithoutATheme)
{
    WithoutIconTheme bare;
    namespace Logic = qm::views::FixPanelLogic;
    std::vector<std::pair<QString, QImage>> pictures;
    for (const qm::FixKind kind : qm::allFixKinds) {
        const QString symbol = Logic::kindSymbol(kind);
        SCOPED_TRACE(symbol.toStdString());
        EXPECT_FALSE(qm::views::bundledIconPath(symbol).isEmpty());
        const QImage picture = rendered(qm::views::symbolIcon(symbol));
        // A non-null icon can still paint nothing, so the picture must also differ from an empty
        // one of the same size and format.
        QImage blank(picture.size(), picture.format());
        blank.fill(Qt::transparent);
        EXPECT_NE(picture, blank);
        // Each picture is compared with those before it, so every pair meets once: the third is
        // held against two.
        for (const auto& [other, seen] : pictures) EXPECT_NE(picture, seen) << "same as " << other.toStdString();
        pictures.emplace_back(symbol, picture);
    }
    // With a theme, One Date and Approximate ask it for different icons too.
    EXPECT_NE(qm::views::themeIconName(Logic::kindSymbol(qm::FixKind::exact)),
              qm::views::themeIconName(Logic::kindSymbol(qm::FixKind::approximate)));
}

} // namespace
