#pragma once
// The user defaults: a few named values that outlive the process.
//
// The model reads its four settings once when it is created and writes each
// one whenever it is assigned. The real store is QSettings in the user's
// configuration folder; tests pass a QSettings on a file of their own or an
// in-memory fake.
//
// Threads: main thread only.

#include <QVariant>

#include <memory>
#include <optional>
#include <string_view>

class QSettings;
class QString;

namespace qm {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The value stored under the key, or nothing when the key holds none.
    virtual std::optional<QVariant> value(std::string_view key) const = 0;
    virtual void setValue(std::string_view key, const QVariant& value) = 0;
};

// Settings kept by QSettings in an INI file.
class QSettingsStore final : public SettingsStore {
public:
    // The user's settings: "Quillmere/Quillmere.conf" in the XDG
    // configuration folder.
    QSettingsStore();
    // The settings in the given INI file.
    explicit QSettingsStore(const QString& iniFile);
    ~QSettingsStore() override;

    std::optional<QVariant> value(std::string_view key) const override;
    void setValue(std::string_view key, const QVariant& value) override;

private:
    std::unique_ptr<QSettings> settings_;
};

} // namespace qm
