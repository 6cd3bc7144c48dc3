#pragma once
// Sample content as the teacher interface and the start-up use it: the shipped files per language,
// their images, installing, restoring and removing a set, and the edition notice.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/registry.hpp"
#include "app/app.hpp"
#include "archive/sample_install.hpp"
#include "archive/samples.hpp"

namespace zv::store {
class Store;
}
namespace zv::live {
class SessionManager;
}

namespace zv::commands::samples {

// "beispieldaten/zentavio.en.db" for exactly "en", else "beispieldaten/zentavio.db", in the resource
// directory (not tested for existence).
std::filesystem::path samples_source(const app::App& app, std::string_view lang);

// Copies every shipped image that the media folder lacks (never overwriting one); each lands under
// a temporary name first, so a failed copy leaves no half file under a content name. A failure is
// AppError io "Beispiel-Bilder nicht kopiert: NAME: cause".
void bilder_kopieren(const std::filesystem::path& quelle, const std::filesystem::path& media);

// Images first, then the installation and the lifting of language versions in one transaction.
zv::archive::samples::Status einspielen(const app::App& app, store::Store& store, std::string_view lang,
                                        const std::optional<std::string>& set_name,
                                        std::chrono::sys_days heute = zv::archive::sample_install::heute_utc());

// Replaces shipped images whose copies in the media folder (and the data folder's) were damaged.
void bilder_richten(const app::App& app, const std::optional<std::filesystem::path>& datenordner);

// Refuses while a live session runs that uses the selected sets.
void keine_laufende_beispiel_session(store::Store& store, const live::SessionManager& mgr,
                                     const std::optional<std::string>& set_name);
zv::archive::samples::Status samples_remove(const app::App& app, store::Store& store, const live::SessionManager& mgr,
                                            const std::optional<std::string>& set_name);
zv::archive::samples::Status samples_restore(const app::App& app, store::Store& store, const live::SessionManager& mgr,
                                             std::string_view lang, const std::optional<std::string>& set_name);

// The sample language for a system locale: "de" for one that begins with "de" (any case), else "en".
std::string startsprache(std::optional<std::string_view> locale);
// The system locale from LC_ALL, LC_MESSAGES or LANG (the first one set).
std::optional<std::string> systemsprache();

// Start-up: installs every set when the database file is new or the first-fill check asks for it.
// The first-fill flag is written once the installation succeeded or was not due, so a failed first
// fill is tried again at the next start. Failures go to standard error only.
void beim_start(const app::App& app, store::Store& store, bool datei_war_da, std::optional<std::string_view> locale);

// Binds samples_status, samples_sets, samples_remove, samples_restore, samples_outdated and
// samples_acknowledge.
void bind(Registry& registry);

}  // namespace zv::commands::samples
