/*
 * Keeps named values in an INI file through QSettings, converting keys from UTF-8 alike for
 * reading and writing.
 */
#include "QuillmereApp/SettingsStore.h"

#include <QSettings>
#include <QString>

namespace qm {

namespace {
QString keyText(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }
} // namespace

QSettingsStore::QSettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Quillmere", "Quillmere"))
{
}

QSettingsStore::QSettingsStore(const QString& iniFile)
    : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
}

// Defined here because deleting the QSettings needs its full type, which the header only declares.
QSettingsStore::~QSettingsStore() = default;

std::optional<QVariant> QSettingsStore::value(std::string_view key) const
{
    const QString name = keyText(key);
    // Asked first, since QSettings returns an invalid QVariant for an absent key, not an empty
    // optional.
    if (!settings_->contains(name)) return std::nullopt;
    return settings_->value(name);
}

void QSettingsStore::setValue(std::string_view key, const QVariant& value)
{
    settings_->setValue(keyText(key), value);
    // Written at once: nothing is saved at quit.
    settings_->sync();
}

} // namespace qm
