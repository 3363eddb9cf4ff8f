// The application icon and the desktop entry that make "Open With" on a
// folder in the file manager start the program.

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

TEST(DesktopIntegration, ApplicationIconIsBundledAndDraws)
{
    const QIcon icon(QStringLiteral(":/icons/quillmere.svg"));
    const QImage image = icon.pixmap(64, 64).toImage();
    ASSERT_FALSE(image.isNull()) << "the icon does not draw (is Qt's SVG plugin, libqt6svg6, installed?)";
    // Opaque in the middle, transparent in the rounded-off corner.
    EXPECT_EQ(qAlpha(image.pixel(32, 32)), 255);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

TEST(DesktopIntegration, DesktopEntryOpensFoldersAsUris)
{
    QSettings entry(QStringLiteral(QM_SOURCE_DIR "/QuillmereApp/data/quillmere.desktop"), QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
    EXPECT_EQ(entry.value(QStringLiteral("Exec")).toString(), QStringLiteral("quillmere %U"));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")).toString(), QStringLiteral("quillmere"));
    EXPECT_TRUE(entry.value(QStringLiteral("MimeType")).toString().contains(QStringLiteral("inode/directory")));
}

} // namespace
