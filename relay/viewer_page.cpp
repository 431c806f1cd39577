// SPDX-License-Identifier: Apache-2.0
#include "viewer_page.h"

#include <algorithm>
#include <array>

namespace kelomar::relay {

namespace http = beast::http;

namespace {

// Answers requests for the viewer page from files held in memory. The constructor sets the page
// itself apart from the other files, which are kept by name; respond() maps a path to one of them,
// chooses status and headers, and returns a body that is a view, not a copy. The file's name alone
// settles its content type and, through hashedName(), how long it may be cached. Nothing changes
// after construction, so respond() needs no lock.
constexpr std::string_view kPagePath = "/view";
constexpr std::string_view kFilesPath = "/view/";
constexpr std::string_view kIndex = "index.html";

// The page runs its own script and styles only: no inline script or style,
// no eval, no WebAssembly; it reaches its own origin only (the relay's
// WebSocket endpoints among it), and no other page may frame it, which
// would let that page draw over the screen it shows or read the fragment's
// secret by other means.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
// 365 days in seconds: 365 * 86400 = 31536000.
constexpr std::string_view kCachedForGood = "public, max-age=31536000, immutable";
// A browser may still store a no-cache answer, but must ask the relay before it uses the copy
// again.
constexpr std::string_view kRevalidated = "no-cache";
constexpr std::string_view kHsts = "max-age=31536000";

constexpr std::string_view kNotFound = "not found\n";
constexpr std::string_view kNotAllowed = "method not allowed\n";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

bool hexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

// The index stays out of files_, so it is served at /view only, and /view/index.html is a 404.
ViewerPage::ViewerPage(std::span<const EmbeddedFile> files) {
    for (const EmbeddedFile& file : files) {
        if (file.name == kIndex) {
            index_ = file;
        } else {
            files_.emplace(file.name, file.bytes);
        }
    }
}

std::optional<ViewerResponse> ViewerPage::respond(http::verb method, std::string_view path,
                                                  bool servesTls) const {
    std::optional<EmbeddedFile> file;
    if (path == kPagePath) {
        file = index_;
    } else if (path.starts_with(kFilesPath)) {
        // The name is looked up as written, with no decoding and no path steps: only an exact key
        // of the map matches.
        const std::string_view name = path.substr(kFilesPath.size());
        if (const auto found = files_.find(name); found != files_.end()) {
            file = EmbeddedFile{found->first, found->second};
        }
    } else {
        return std::nullopt;
    }

    ViewerResponse response{http::status::ok, {}, {}};
    auto& headers = response.headers;
    // Set before the outcome is known, so that the 404 and 405 answers carry these too.
    headers.emplace_back("Content-Security-Policy", kPolicy);
    headers.emplace_back("Referrer-Policy", "no-referrer");
    headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (servesTls) {
        headers.emplace_back("Strict-Transport-Security", kHsts);
    }
    // The method is judged before the file: a POST to an unknown name gets 405, not 404.
    if (method != http::verb::get && method != http::verb::head) {
        response.status = http::status::method_not_allowed;
        headers.emplace_back("Allow", "GET, HEAD");
        headers.emplace_back("Content-Type", kPlainText);
        headers.emplace_back("Cache-Control", kRevalidated);
        response.body = kNotAllowed;
    } else if (!file) {
        response.status = http::status::not_found;
        headers.emplace_back("Content-Type", kPlainText);
        headers.emplace_back("Cache-Control", kRevalidated);
        response.body = kNotFound;
    } else {
        headers.emplace_back("Content-Type", contentType(file->name));
        headers.emplace_back("Cache-Control", path != kPagePath && hashedName(file->name)
                                                  ? kCachedForGood
                                                  : kRevalidated);
        response.body = file->bytes;
    }
    // Must come before the body is dropped for HEAD, whose Content-Length is that of the matching
    // GET.
    headers.emplace_back("Content-Length", std::to_string(response.body.size()));
    if (method == http::verb::head) {
        response.body = {};
    }
    return response;
}

// The last dot decides, so app.min.js counts as .js. The comparison is case-sensitive, and a name
// without a dot has an empty extension, which matches no row and falls through to the generic
// type.
std::string_view ViewerPage::contentType(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes = {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", kPlainText},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
    }};
    const std::size_t dot = name.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
    for (const auto& [known, type] : kTypes) {
        if (extension == known) {
            return type;
        }
    }
    return "application/octet-stream";
}

// The stem ends at the first dot and the hash starts after the stem's last dash. For
// app-0123abcd.js the stem has 12 characters with the dash at 3, and 12 - 3 - 1 = 8 just suffices;
// app-0123abc.js leaves 7 and is revalidated instead.
bool ViewerPage::hashedName(std::string_view name) {
    const std::string_view stem = name.substr(0, name.find('.'));
    const std::size_t dash = stem.rfind('-');
    if (dash == std::string_view::npos || stem.size() - dash - 1 < 8) {
        return false;
    }
    const std::string_view hash = stem.substr(dash + 1);
    return std::all_of(hash.begin(), hash.end(), hexDigit);
}

}  // namespace kelomar::relay
