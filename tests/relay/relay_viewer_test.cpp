// SPDX-License-Identifier: Apache-2.0
// The browser viewer page as the relay program serves it: the files of
// relay/web/dist as they were built in, on the public port only, and not at
// all with --no-viewer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <uriparser/Uri.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "relay/relay_fixture.h"
#include "support/network/test_certificate.h"

namespace kelomar::test {
namespace {

namespace http = beast::http;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Key;
using ::testing::Not;
using ::testing::Pair;

// Starts the relay program, asks it for the viewer page over HTTP and compares the replies with
// the files in kDist. The fixture skips its tests when no index.html was built there. Otherwise
// each test starts the relay itself, because the flags differ, and only then asks for its port.
// fileText gives the expected bytes, while resolvedPath turns the references found in the page
// into paths to request.
const std::filesystem::path kDist = KELOMAR_VIEWER_DIST;

// Binary mode keeps the bytes as they are on disk, since bodies and Content-Length are compared
// with them. A file that cannot be opened reads as empty.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of header `name`; empty when absent.
std::string header(const HttpReply& reply, const std::string& name) {
    // An absent header and one with an empty value give the same result here, so a check for
    // absence matches on reply.headers instead.
    for (const auto& [field, value] : reply.headers) {
        if (field == name) {
            return value;
        }
    }
    return {};
}

// The path a browser asks for when the page at `page` names `reference`,
// resolved by uriparser as a browser resolves it.
std::string resolvedPath(const std::string& page, const std::string& reference) {
    // Zeroed, so that the three frees at the end are valid also for a URI that an earlier failed
    // step left unset.
    UriUriA base{};
    UriUriA relative{};
    UriUriA absolute{};
    const char* error = nullptr;
    std::string path;
    if (uriParseSingleUriA(&base, page.c_str(), &error) == URI_SUCCESS &&
        uriParseSingleUriA(&relative, reference.c_str(), &error) == URI_SUCCESS &&
        uriAddBaseUriA(&absolute, &relative, &base) == URI_SUCCESS) {
        // Segments are ranges that point into texts, not terminated strings, so both ends are
        // needed. Query and fragment are left out of the path, and a failed step leaves it empty.
        for (const UriPathSegmentA* segment = absolute.pathHead; segment; segment = segment->next) {
            path += "/" + std::string(segment->text.first, segment->text.afterLast);
        }
    }
    uriFreeUriMembersA(&absolute);
    uriFreeUriMembersA(&relative);
    uriFreeUriMembersA(&base);
    return path;
}

class RelayViewerTest : public RelayTest {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no relay is started without a page
        // to compare.
        if (!std::filesystem::exists(kDist / "index.html")) {
            GTEST_SKIP() << kDist << " holds no built page";
        }
    }
};

TEST_F(RelayViewerTest, ServesEveryFileOfTheBuiltPageWithItsPolicy) {
    startRelay();
    for (const auto& entry : std::filesystem::directory_iterator(kDist)) {
        const std::string name = entry.path().filename().string();
        // The page itself is asked for as /view; a file such as licenses.txt is asked for as
        // /view/licenses.txt.
        const std::string target = name == "index.html" ? "/view" : "/view/" + name;
        SCOPED_TRACE(target);
        const HttpReply reply = httpGet(port(), target);
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.body, fileText(entry.path()));
        EXPECT_THAT(header(reply, "Content-Security-Policy"), HasSubstr("script-src 'self';"));
        EXPECT_EQ(header(reply, "X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(header(reply, "Referrer-Policy"), "no-referrer");
        EXPECT_NE(header(reply, "Content-Type"), "");
        // This relay was started without a certificate; with one, the last test expects the header
        // to be there.
        EXPECT_THAT(reply.headers, Not(Contains(Key("Strict-Transport-Security"))));
    }
    const HttpReply page = httpGet(port(), "/view");
    EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header(page, "Cache-Control"), "no-cache");
}

// What the page takes from the relay (its script, its stylesheet, its
// licences) is where the relay serves it; the script and the stylesheet,
// under their hashed names, cached for good.
TEST_F(RelayViewerTest, ServesWhatThePageNames) {
    startRelay();
    const std::string page = fileText(kDist / "index.html");
    // The class without a colon passes over references that name a scheme, which the relay does
    // not serve. Group 1 is the bare reference without its quotes.
    const std::regex reference(R"re((?:src|href)="([^":]+)")re");
    std::vector<std::string> paths;
    for (auto match = std::sregex_iterator(page.begin(), page.end(), reference);
         match != std::sregex_iterator(); ++match) {
        // The page's address has no slash at its end, so a relative reference replaces its last
        // segment: "view/a.js" becomes "/view/a.js", but "a.js" becomes "/a.js".
        paths.push_back(resolvedPath("http://127.0.0.1/view", (*match)[1]));
    }
    const auto scripts = std::count_if(paths.begin(), paths.end(), [](const std::string& path) {
        return path.ends_with(".js") || path.ends_with(".css");
    });
    // One script and one stylesheet. Without this count, a page whose references the pattern
    // missed would pass the loop below with nothing checked.
    EXPECT_EQ(scripts, 2) << page;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const HttpReply reply = httpGet(port(), path);
        EXPECT_EQ(reply.status, 200u);
        if (path.ends_with(".js") || path.ends_with(".css")) {
            EXPECT_EQ(header(reply, "Cache-Control"), "public, max-age=31536000, immutable");
        }
    }
}

TEST_F(RelayViewerTest, AnswersHeadWithoutTheBodyAndRefusesOtherMethods) {
    startRelay();
    const HttpReply head = httpRequest(port(), http::verb::head, "/view");
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.body, "");
    // HEAD announces the length of the page that GET would send, although no body follows.
    EXPECT_EQ(header(head, "Content-Length"),
              std::to_string(fileText(kDist / "index.html").size()));
    const HttpReply post = httpRequest(port(), http::verb::post, "/view");
    EXPECT_EQ(post.status, 405u);
    EXPECT_EQ(header(post, "Allow"), "GET, HEAD");
    EXPECT_EQ(httpGet(port(), "/view/missing.js").status, 404u);
    // Begins with "/view" but is another path, so matching by prefix alone would fail here.
    EXPECT_EQ(httpGet(port(), "/viewer").status, 404u);
    EXPECT_EQ(httpGet(port(), "/healthz").body, "ok");
}

TEST_F(RelayViewerTest, NotOnTheMetricsPortNorWithNoViewer) {
    startRelay({"--metrics-listen", "127.0.0.1:0"});
    EXPECT_EQ(httpGet(port(), "/view").status, 200u);
    const std::uint16_t metrics = metricsPort();
    EXPECT_EQ(httpGet(metrics, "/view").status, 404u);
    EXPECT_EQ(httpGet(metrics, "/metrics").status, 200u);
    // The first relay is stopped before another is started with different flags.
    relay().terminate(std::chrono::seconds(5));

    startRelay({"--no-viewer"});
    EXPECT_EQ(httpGet(port(), "/view").status, 404u);
    EXPECT_EQ(httpGet(port(), "/view/manifest.json").status, 404u);
    EXPECT_EQ(httpGet(port(), "/healthz").body, "ok");
}

TEST_F(RelayViewerTest, SaysToKeepToHttpsOnlyWhenItServesTlsItself) {
    const TestCertificate certificate = makeTestCertificate("DNS:localhost");
    const std::string folder = ::testing::TempDir();
    const std::string certificateFile = folder + "relay-viewer-certificate.pem";
    const std::string keyFile = folder + "relay-viewer-key.pem";
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete before the relay starts.
    std::ofstream(certificateFile) << certificate.certificatePem;
    std::ofstream(keyFile) << certificate.privateKeyPem;
    startRelay({"--tls-cert", certificateFile, "--tls-key", keyFile});
    asio::ssl::context trusting(asio::ssl::context::tls_client);
    trusting.set_verify_mode(asio::ssl::verify_peer);
    // The test's own certificate is the one authority this context trusts, so with verify_peer a
    // relay that presented an unrelated certificate would fail the handshake.
    trusting.add_certificate_authority(asio::buffer(certificate.certificatePem));
    const HttpReply reply = httpRequest(port(), http::verb::get, "/view", &trusting);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_THAT(reply.headers, Contains(Pair("Strict-Transport-Security", "max-age=31536000")));
    std::remove(certificateFile.c_str());
    std::remove(keyFile.c_str());
}

}  // namespace
}  // namespace kelomar::test
