// SPDX-License-Identifier: Apache-2.0
// The viewer page's answers, over a stand-in page built into this test the
// way the relay builds in the real one.
#include "viewer_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kelomar::test {

// Built from tests/data/viewer_dist by embed_files.cmake.
std::span<const relay::EmbeddedFile> fixtureViewerFiles();

namespace {

using relay::ViewerPage;
using relay::ViewerResponse;
using ::testing::Contains;
using ::testing::Key;
using ::testing::Not;
namespace http = beast::http;

// The folder on disk, against which the embedded bytes are compared. The trailing slash lets a
// file name be appended directly.
const std::string kDist = std::string(KELOMAR_TEST_DATA) + "/viewer_dist/";
constexpr const char* kScript = "viewer-f7568fb9d3ba7986.js";
constexpr const char* kStyle = "viewer-38e0287287bd5117.css";

// Binary mode keeps line ends as they are, which a byte-for-byte comparison needs. A file that
// cannot be opened gives an empty string rather than an error, and shows up as a mismatch in the
// caller.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Turns the header list into a map for lookup by name. A map would hide a repeated header, so a
// failed emplace is reported as a test failure; the first value is kept.
std::map<std::string, std::string> headersOf(const ViewerResponse& response) {
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : response.headers) {
        EXPECT_TRUE(headers.emplace(std::string(name), value).second) << "twice: " << name;
    }
    return headers;
}

TEST(EmbeddedFiles, HoldEveryFileOfTheFolderByteForByteInNameOrder) {
    // In byte order, which puts the style sheet before the script: their names first differ at "3"
    // against "f".
    const std::vector<std::string> names = {"index.html", "licenses.txt", "manifest.json", kStyle,
                                            kScript};
    const std::span<const relay::EmbeddedFile> files = fixtureViewerFiles();
    // Fatal, because the loop indexes files by the positions in names.
    ASSERT_EQ(files.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(files[i].name, names[i]);
        EXPECT_EQ(files[i].bytes, fileText(kDist + names[i])) << names[i];
    }
}

TEST(ViewerPage, ServesThePageAndItsFilesWithTheirTypesAndCaching) {
    const ViewerPage page(fixtureViewerFiles());
    struct Case {
        std::string path;
        std::string file;  // whose bytes are the body
        std::string contentType;
        std::string cacheControl;
    };
    // Names that carry a hash may be cached for 31536000 seconds, which is 365 days, because
    // changed content gets a new name. The others keep their name when their content changes, so a
    // browser has to ask again each time.
    const std::vector<Case> cases = {
        {"/view", "index.html", "text/html; charset=utf-8", "no-cache"},
        {std::string("/view/") + kScript, kScript, "text/javascript; charset=utf-8",
         "public, max-age=31536000, immutable"},
        {std::string("/view/") + kStyle, kStyle, "text/css; charset=utf-8",
         "public, max-age=31536000, immutable"},
        {"/view/licenses.txt", "licenses.txt", "text/plain; charset=utf-8", "no-cache"},
        {"/view/manifest.json", "manifest.json", "application/json", "no-cache"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string bytes = fileText(kDist + c.file);
        const std::optional<ViewerResponse> get = page.respond(http::verb::get, c.path, false);
        ASSERT_TRUE(get);
        EXPECT_EQ(get->status, http::status::ok);
        EXPECT_EQ(get->body, bytes);
        std::map<std::string, std::string> headers = headersOf(*get);
        // Indexing the map yields an empty string for a header that is absent, so a missing one
        // fails the comparison instead of throwing.
        EXPECT_EQ(headers["Content-Type"], c.contentType);
        EXPECT_EQ(headers["Cache-Control"], c.cacheControl);
        EXPECT_EQ(headers["Content-Length"], std::to_string(bytes.size()));

        // HEAD: the same headers, no body.
        const std::optional<ViewerResponse> head = page.respond(http::verb::head, c.path, false);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, http::status::ok);
        EXPECT_EQ(head->body, "");
        // This includes Content-Length, which for HEAD still gives the size of the body that GET
        // would send.
        EXPECT_EQ(head->headers, get->headers);
    }
}

TEST(ViewerPage, EveryAnswerIsStrictAndHstsOnlyOverItsOwnTls) {
    const ViewerPage page(fixtureViewerFiles());
    const std::string policy =
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
        "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
    // The three paths and two methods reach a served file, a 404 and a 405, so the strict headers
    // are shown to be on refusals as well as on content. Each is asked with and without TLS,
    // twelve answers in all.
    for (const char* path : {"/view", "/view/viewer-f7568fb9d3ba7986.js", "/view/missing.js"}) {
        for (const http::verb method : {http::verb::get, http::verb::post}) {
            for (const bool tls : {false, true}) {
                SCOPED_TRACE(std::string(path) + (tls ? " over TLS" : ""));
                const std::optional<ViewerResponse> response = page.respond(method, path, tls);
                ASSERT_TRUE(response);
                std::map<std::string, std::string> headers = headersOf(*response);
                EXPECT_EQ(headers["Content-Security-Policy"], policy);
                EXPECT_EQ(headers["Referrer-Policy"], "no-referrer");
                EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
                if (tls) {
                    EXPECT_EQ(headers["Strict-Transport-Security"], "max-age=31536000");
                } else {
                    // Looked up by key and not by indexing, which would insert the very entry
                    // whose absence is tested.
                    EXPECT_THAT(headers, Not(Contains(Key("Strict-Transport-Security"))));
                }
            }
        }
    }
}

TEST(ViewerPage, RefusesOtherMethodsAndUnknownFiles) {
    const ViewerPage page(fixtureViewerFiles());
    struct Case {
        http::verb method;
        std::string path;
        http::status status;
    };
    // The method is judged before the path: DELETE on a missing file gives 405, not 404. Names
    // must match exactly, so an upper-case hash, a further folder, ".." and its percent-encoded
    // form are all unknown files. The page itself answers only at /view, not under its file name.
    const std::vector<Case> cases = {
        {http::verb::post, "/view", http::status::method_not_allowed},
        {http::verb::put, std::string("/view/") + kScript, http::status::method_not_allowed},
        {http::verb::delete_, "/view/missing.js", http::status::method_not_allowed},
        {http::verb::options, "/view", http::status::method_not_allowed},
        {http::verb::unknown, "/view", http::status::method_not_allowed},
        {http::verb::get, "/view/", http::status::not_found},
        {http::verb::get, "/view/index.html", http::status::not_found},
        {http::verb::get, "/view/missing.js", http::status::not_found},
        {http::verb::get, "/view/viewer-F7568FB9D3BA7986.js", http::status::not_found},
        {http::verb::get, "/view/../view", http::status::not_found},
        {http::verb::get, "/view/%2E%2E/index.html", http::status::not_found},
        {http::verb::get, std::string("/view/x/") + kScript, http::status::not_found},
        {http::verb::head, "/view/missing.js", http::status::not_found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<ViewerResponse> response = page.respond(c.method, c.path, false);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        std::map<std::string, std::string> headers = headersOf(*response);
        EXPECT_EQ(headers["Content-Type"], "text/plain; charset=utf-8");
        EXPECT_EQ(headers["Cache-Control"], "no-cache");
        // The sizes of the two refusal bodies. HEAD on a missing file still announces 10 although
        // its body is empty.
        EXPECT_EQ(headers["Content-Length"], c.status == http::status::not_found ? "10" : "19");
        EXPECT_EQ(response->body.empty(), c.method == http::verb::head);
        // HTTP requires a 405 answer to name the methods that are allowed.
        if (c.status == http::status::method_not_allowed) {
            EXPECT_EQ(headers["Allow"], "GET, HEAD");
        }
    }
}

// An empty optional means that the path is not the viewer's, unlike a 404, which is an answer to
// send. Sharing the letters of the prefix is not enough: "/viewer" and "/view.html" are left
// alone, while "/view/" above is claimed and refused.
TEST(ViewerPage, LeavesOtherPathsAlone) {
    const ViewerPage page(fixtureViewerFiles());
    for (const char* path : {"/", "/healthz", "/metrics", "/v1/connect", "/viewer", "/views/x",
                             "/View", "/view.html", "", "view"}) {
        EXPECT_EQ(page.respond(http::verb::get, path, false), std::nullopt) << path;
    }
}

// The path stays the viewer's even with no files, so the result is a 404 and not an empty
// optional.
TEST(ViewerPage, WithoutABuiltPageHasNothingToServe) {
    const ViewerPage page({});
    const std::optional<ViewerResponse> response = page.respond(http::verb::get, "/view", false);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, http::status::not_found);
}

TEST(ViewerPage, NamesItsTypesAndHashedNames) {
    // Extensions are compared case-sensitively, so "a.JS" falls back to the general binary type,
    // as do an unknown extension and a name without one.
    const std::vector<std::pair<std::string, std::string>> types = {
        {"a.html", "text/html; charset=utf-8"},
        {"a-B.js", "text/javascript; charset=utf-8"},
        {"a.mjs", "text/javascript; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},
        {"a.json", "application/json"},
        {"a.txt", "text/plain; charset=utf-8"},
        {"a.svg", "image/svg+xml"},
        {"a.png", "image/png"},
        {"a.ico", "image/x-icon"},
        {"a.woff2", "font/woff2"},
        {"a.exe", "application/octet-stream"},
        {"LICENSE", "application/octet-stream"},
        {"a.JS", "application/octet-stream"},
    };
    for (const auto& [name, type] : types) {
        EXPECT_EQ(ViewerPage::contentType(name), type) << name;
    }
    // A hash here is a run of at least eight lower-case hex digits between a dash and a dot:
    // "0123abcd" is long enough, "0123abc" is one short. In "third-party-licenses.txt" the last
    // part has eight letters, but not all are hex digits. A wrong true would matter, because
    // hashed files are served as immutable and a browser could keep an outdated copy for a year.
    const std::vector<std::pair<std::string, bool>> hashed = {
        {"viewer-f7568fb9d3ba7986.js", true},
        {"viewer-38e0287287bd5117.css", true},
        {"chunk-0123abcd.js", true},
        {"viewer-f7568fb9d3ba7986.js.map", true},
        {"viewer-0123abc.js", false},
        {"viewer-F7568FB9D3BA7986.js", false},
        {"third-party-licenses.txt", false},
        {"licenses.txt", false},
        {"index.html", false},
        {"manifest.json", false},
        {"viewer.js", false},
        {"viewer-.js", false},
    };
    for (const auto& [name, expected] : hashed) {
        EXPECT_EQ(ViewerPage::hashedName(name), expected) << name;
    }
}

}  // namespace
}  // namespace kelomar::test
