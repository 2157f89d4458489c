// The update facility: the check, the download into a private folder, and the installation of a verified package
// into a versioned folder beside the running program.
#include "src/updater.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/src/encoding.h"
#include "core/src/winsys.h"

namespace pos {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCurrentLink = "current";

CoreError refused(std::string text) { return CoreError::invalid_request(std::move(text)); }

CoreError io_error(std::string_view what, const std::error_code& ec) {
    return CoreError::io(fmt::format("{} : {}", what, ec.message()));
}

// Removes a folder and all it holds when the scope ends, unless it was kept.
class ScratchDir {
public:
    explicit ScratchDir(fs::path path) : path_(std::move(path)) {}
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A name of its own for a folder of one installation attempt, so that two attempts never share their files.
Result<fs::path> attempt_dir(const fs::path& root, std::string_view what) {
    std::array<uint8_t, 8> random{};
    if (auto drawn = winsys::random_bytes(random); !drawn) return fail(drawn.error());
    return root / fmt::format(".{}-{}", what, hex_lower(random));
}

// A header the HTTP client can send as it stands: a token name and a value without control characters.
bool sendable_header(const std::pair<std::string, std::string>& header) {
    const auto& [name, value] = header;
    const bool name_ok = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    const bool value_ok = std::all_of(value.begin(), value.end(), [](unsigned char c) { return c >= 0x20 && c != 0x7f; });
    return name_ok && value_ok;
}

// A member path of the package, relative and inside the version folder; absent otherwise.
std::optional<fs::path> member_path(const char* name) {
    if (!name || !*name) return std::nullopt;
    const fs::path path = fs::path(name).lexically_normal();
    if (path.is_absolute() || path.empty()) return std::nullopt;
    for (const auto& part : path)
        if (part == "..") return std::nullopt;
    return path;
}

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

CoreError archive_failure(archive* a) {
    const char* text = archive_error_string(a);
    return refused(fmt::format("paquet illisible : {}", text ? text : "archive invalide"));
}

// Error texts name the package's member, never the folder it goes to: that may lie in the user's home.
Status unpack_file(archive* a, const fs::path& target, const fs::path& member, mode_t mode) {
    {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) return fail(CoreError::io(fmt::format("écriture impossible : {}", member.string())));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (int rc; (rc = archive_read_data_block(a, &block, &size, &offset)) != ARCHIVE_EOF;) {
            if (rc != ARCHIVE_OK) return fail(archive_failure(a));
            out.seekp(static_cast<std::streamoff>(offset));
            out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
        }
        out.flush();
        if (!out) return fail(CoreError::io(fmt::format("écriture impossible : {}", member.string())));
    }
    // Only read and execute bits travel from the package; never set-id or group/other write bits.
    std::error_code ec;
    fs::permissions(target, static_cast<fs::perms>(mode & 0755) | fs::perms::owner_read | fs::perms::owner_write, ec);
    if (ec) return fail(io_error("droits du fichier", ec));
    // On disk before the link can name it: a power cut must not leave the till pointing at half a program.
    return winsys::sync_file(target);
}

// Plain files and folders only: a package has no links or device files.
Status unpack_into(const fs::path& package, const fs::path& dir) {
    // Opened here, not by the archive reader, whose error texts would name the file.
    const std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(package.c_str(), "rb"), &std::fclose);
    if (!file) return fail(CoreError::io(fmt::format("paquet illisible : {}", std::generic_category().message(errno))));
    ArchivePtr a(archive_read_new(), archive_read_free);
    if (!a) return fail(CoreError::io("lecteur d'archive indisponible"));
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_FILE(a.get(), file.get()) != ARCHIVE_OK) return fail(archive_failure(a.get()));
    archive_entry* entry = nullptr;
    for (int rc; (rc = archive_read_next_header(a.get(), &entry)) != ARCHIVE_EOF;) {
        if (rc != ARCHIVE_OK) return fail(archive_failure(a.get()));
        const char* name = archive_entry_pathname(entry);
        auto relative = member_path(name);
        if (!relative) return fail(refused(fmt::format("paquet refusé : chemin {}", name ? name : "")));
        if (*relative == ".") continue;
        const fs::path target = dir / *relative;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(io_error("dossier de version", ec));
        switch (archive_entry_filetype(entry)) {
            case AE_IFDIR:
                fs::create_directories(target, ec);
                if (ec) return fail(io_error("dossier de version", ec));
                break;
            case AE_IFREG:
                if (archive_entry_hardlink(entry)) return fail(refused(fmt::format("paquet refusé : lien {}", name)));
                if (auto written = unpack_file(a.get(), target, *relative, archive_entry_perm(entry)); !written)
                    return written;
                break;
            default: return fail(refused(fmt::format("paquet refusé : {} n'est ni un fichier ni un dossier", name)));
        }
    }
    return {};
}

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(status) && (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// Writes the download into a file only its owner can read, never executable.
Result<fs::path> download_package(const TransportSettings& settings, const std::string& url, const fs::path& dir) {
    if (auto problem = https_url_problem(url)) return fail(refused(fmt::format("paquet : {}", *problem)));
    if (auto made = winsys::create_private_dir(dir); !made) return fail(made.error());
    const fs::path file = dir / "package.tar.gz";
    if (auto made = winsys::create_private_file(file, 0600); !made) return fail(made.error());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return fail(CoreError::io("écriture impossible : paquet téléchargé"));
    CurlTransport transport(settings);
    auto status = transport.download(url, MAX_PACKAGE_BYTES, [&](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        return static_cast<bool>(out);
    });
    if (!status) return fail(CoreError::network(fmt::format("téléchargement du paquet : {}", status.error())));
    if (*status != 200) return fail(refused(fmt::format("téléchargement du paquet : réponse {} du serveur", *status)));
    out.close();
    if (!out) return fail(CoreError::io("écriture impossible : paquet téléchargé"));
    return file;
}

}  // namespace

Result<Installation> locate_installation(const fs::path& program, std::string_view running_version) {
    const fs::path version_dir = program.parent_path();
    const fs::path root = version_dir.parent_path();
    std::error_code ec;
    const bool layout = version_dir.filename() == running_version &&
                        fs::is_symlink(fs::symlink_status(root / kCurrentLink, ec));
    if (!layout)
        return fail(refused(fmt::format("programme non installé : {} n'est pas dans le dossier de version {} d'une "
                                        "installation (dossier de versions avec le lien « current »)",
                                        program.filename().string(), running_version)));
    return Installation{root, program.filename().string()};
}

Result<fs::path> install_package(const Installation& installation, std::string_view version, const fs::path& package) {
    if (!parse_version(version)) return fail(refused(fmt::format("version invalide : {}", version)));
    auto unpack_dir = attempt_dir(installation.root, "unpack");
    if (!unpack_dir) return fail(unpack_dir.error());
    const ScratchDir staging(*unpack_dir);
    if (auto made = winsys::create_private_dir(staging.path()); !made) return fail(made.error());
    if (auto unpacked = unpack_into(package, staging.path()); !unpacked) return fail(unpacked.error());
    if (auto synced = winsys::sync_dir(staging.path()); !synced) return fail(synced.error());
    if (!is_executable_file(staging.path() / installation.program_name))
        return fail(refused(fmt::format("le paquet ne contient pas le programme {}", installation.program_name)));

    std::error_code ec;
    fs::permissions(staging.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec, ec);
    if (ec) return fail(io_error("dossier de version", ec));
    const fs::path version_dir = installation.root / version;
    if (auto moved = winsys::move_dir_into_place(staging.path(), version_dir); !moved) return fail(moved.error());
    // The link is the one step that makes the new version the installed one.
    if (auto switched = winsys::switch_link(installation.root / kCurrentLink, fs::path(version)); !switched)
        return fail(switched.error());
    return version_dir / installation.program_name;
}

Result<UpdateFacility> UpdateFacility::configure(std::string endpoint, HeaderList headers, std::string_view pubkey,
                                                 TransportSettings transport) {
    if (auto problem = https_url_problem(endpoint)) return fail(refused(*problem));
    for (const auto& header : headers)
        if (!sendable_header(header)) return fail(refused(fmt::format("en-tête refusé : {}", header.first)));
    auto key = read_minisign_key(pubkey);
    if (!key) return fail(key.error());
    return UpdateFacility(std::move(endpoint), std::move(headers), *key, std::move(transport));
}

Result<std::optional<UpdateOffer>> UpdateFacility::check(std::string_view running_version) const {
    HttpRequest request{
        .path = "", .headers = headers_, .body = std::nullopt, .method = "GET", .exchange = Exchange::UpdateCheck};
    request.headers.emplace_back("accept", "application/json");
    CurlTransport transport(transport_);
    auto response = transport.send(endpoint_, request);
    if (!response) return fail(CoreError::network(std::move(response.error())));
    auto offer = read_update_answer(*response);
    if (!offer || !*offer) return offer;
    const auto offered = parse_version((*offer)->version);
    const auto running = parse_version(running_version);
    if (!offered) return fail(refused(fmt::format("version proposée invalide : {}", (*offer)->version)));
    if (!running) return fail(refused(fmt::format("version en cours invalide : {}", running_version)));
    if (compare_versions(*offered, *running) != std::strong_ordering::greater) return std::nullopt;
    return offer;
}

Result<fs::path> UpdateFacility::download_and_install(const UpdateOffer& offer, const Installation& installation) const {
    auto dir = attempt_dir(installation.root, "download");
    if (!dir) return fail(dir.error());
    const ScratchDir download_dir(*dir);
    auto package = download_package(transport_, offer.url, download_dir.path());
    if (!package) return fail(package.error());
    auto digests = digest_package(*package);
    if (!digests) return fail(digests.error());
    auto signature_file = base64_decode(offer.signature);
    if (!signature_file) return fail(refused("signature du paquet : base64 attendu"));
    auto comment = verify_package_signature(
        key_, std::string_view(reinterpret_cast<const char*>(signature_file->data()), signature_file->size()), *digests);
    if (!comment) return fail(comment.error());
    if (auto matches = check_trusted_comment(*comment, offer.version, digests->sha256_hex); !matches)
        return fail(matches.error());
    return install_package(installation, offer.version, *package);
}

}  // namespace pos
