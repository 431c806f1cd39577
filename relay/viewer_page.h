// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "embedded_file.h"
#include "pipes/asio.h"

namespace kelomar::relay {

// What the relay sends for a request to the viewer page: the status, every
// header (Content-Length among them, a HEAD's too) and the body, which
// points into the page's static files or text. Sent as it is.
struct ViewerResponse {
    beast::http::status status;
    std::vector<std::pair<std::string_view, std::string>> headers;
    std::string_view body;
};

// The browser viewer page, served from files built into the relay: GET
// /view is the page (index.html), GET /view/NAME its other files (the
// script, the stylesheet, licenses.txt, manifest.json); the page names them
// relative to itself, view/NAME, so that a path prefix before /view holds
// for them too. Every answer carries
// a policy that lets the page run only its own script and styles (no inline
// script, no eval, no WebAssembly), reach nothing but its own origin and
// never be framed, plus no-referrer and nosniff; HSTS only when the relay
// serves TLS itself (behind a proxy, the proxy decides). A file whose name
// holds its content's hash may be cached for good; the page itself is
// revalidated every time, so that a new relay's page takes effect at once.
// HEAD is answered as GET without the body; other methods get 405, unknown
// files 404.
//
// A pure function of the request: immutable once made, any thread. The files
// must outlive it (built-in files always do).
class ViewerPage {
  public:
    explicit ViewerPage(std::span<const EmbeddedFile> files);

    // The answer to `method` on `path` (the request target's path, as
    // written); std::nullopt when the path is not the page's (neither /view
    // nor under /view/). `servesTls`: the relay itself terminates TLS.
    std::optional<ViewerResponse> respond(beast::http::verb method, std::string_view path,
                                          bool servesTls) const;

    // The Content-Type a file is served with, from its name's extension.
    static std::string_view contentType(std::string_view name);
    // Whether a file's name holds its content's hash (NAME-HASH.EXT, the
    // hash at least 8 lowercase hex digits, as the page's build names its
    // script and stylesheet), so that it may be cached for good.
    static bool hashedName(std::string_view name);

  private:
    std::optional<EmbeddedFile> index_;
    std::map<std::string_view, std::string_view, std::less<>> files_;
};

}  // namespace kelomar::relay
