/*
 * Builds the About box from translated pieces and keeps at most one on screen. showAboutDialog
 * asks makeAboutDialog for a box when none is alive, and that function takes its title and HTML
 * body from aboutTitle and aboutText. The one state kept between calls is a guarded pointer to the
 * open box.
 */
#include "QuillmereApp/Views/AboutDialog.h"

#include "QuillmereKit/DateGuess.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>

namespace qm::views {
namespace {

QString tx(const char* text) { return QCoreApplication::translate("AboutDialog", text); }

QString brandName() { return QString::fromUtf8(Brand::name.data(), qsizetype(Brand::name.size())); }

} // namespace

QString aboutTitle() { return tx("About %1").arg(brandName()); }

// Each piece is escaped after its placeholders are filled, so markup characters in the version or
// in a translation show as text: a version of "1<2" becomes "1&lt;2". The tags come from the
// literals alone.
QString aboutText(const QString& version)
{
    const QString name = brandName().toHtmlEscaped();
    const QString site = QString::fromLatin1(makerSiteURL);
    QString text = QStringLiteral("<h3>%1</h3>").arg(name);
    if (!version.isEmpty()) text += QStringLiteral("<p>%1</p>").arg(tx("Version %1").arg(version).toHtmlEscaped());
    text += QStringLiteral("<p>%1</p>")
                .arg(tx("Puts the right dates on scanned prints and old-camera photos.").toHtmlEscaped());
    text += QStringLiteral("<p>%1<br>%2</p>")
                .arg(tx("Copyright \u00A9 2026 Larkspur Hill. All rights reserved.").toHtmlEscaped(),
                     tx("%1 may be used and redistributed unchanged; any other use needs the written permission "
                        "of Larkspur Hill.")
                         .arg(brandName())
                         .toHtmlEscaped());
    text +=
        QStringLiteral("<p><a href=\"%1\">%2</a></p>").arg(site.toHtmlEscaped(), QStringLiteral("larkspurhill.com"));
    return text;
}

QMessageBox* makeAboutDialog(QWidget* parent)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("aboutDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(aboutTitle());
    box->setTextFormat(Qt::RichText);
    box->setText(aboutText(QCoreApplication::applicationVersion()));
    // Lets the reader select the text and follow the link by mouse or keyboard.
    box->setTextInteractionFlags(Qt::TextBrowserInteraction);
    const QIcon icon = QIcon::fromTheme(QStringLiteral("quillmere"), QIcon(QStringLiteral(":/icons/quillmere.svg")));
    box->setIconPixmap(icon.pixmap(64, 64));
    box->setStandardButtons(QMessageBox::Close);
    box->setDefaultButton(QMessageBox::Close);
    box->setEscapeButton(QMessageBox::Close);
    return box;
}

void showAboutDialog(QWidget* parent)
{
    // The box deletes itself on closing, which resets this pointer to null, so the next call
    // builds a new one. While a box is open, a further call only brings it forward and its
    // `parent` goes unused.
    static QPointer<QMessageBox> shown;
    if (!shown) shown = makeAboutDialog(parent);
    shown->show();
    shown->raise();
    shown->activateWindow();
}

} // namespace qm::views
