// SPDX-License-Identifier: Apache-2.0
#include "client/remembered_computers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "pairing/pairing_info.h"
#include "support/environment/file_facts.h"
#include "support/environment/temp_folder.h"

namespace kelomar::client {
namespace {

namespace fs = std::filesystem;
using Kind = RememberError::Kind;

// The link of the computer `host` (one hex digit), with a psk of `psk` bytes.
PairingLink linkOf(char host, std::uint8_t psk, const std::string& name = "Estudio") {
    // Goes through the text form and back, so tests hold the link as the parser gives it. If it
    // did not parse, std::get would throw and the test would fail.
    const PairingInfo info{std::string(32, host), Bytes(32, 9), SecretBytes::copyOf(Bytes(32, psk)),
                           name, "wss://relay.example.org"};
    return std::get<PairingLink>(parsePairingLink(info.link()));
}

using test::contentsOf;

using test::modeOf;

// The store lives two levels below the temporary folder, so a test can change the permissions of
// the folder above it. The fixture creates neither level; that is left to remember() or to the
// test.
class RememberedComputersTest : public testing::Test {
  protected:
    fs::path data() const { return temp_.path() / "data"; }
    fs::path folder() const { return data() / "computers"; }

    // The pairing remembered under `name`; fails the test when there is none.
    std::optional<PairingLink> found(const std::string& name) {
        auto result = computers_.find(name);
        if (auto* problem = std::get_if<RememberError>(&result)) {
            ADD_FAILURE() << problem->description();
            return std::nullopt;
        }
        return std::get<PairingLink>(std::move(result));
    }

    // Throws when the result is an Outcome, so the tests check that it holds an error before
    // calling this.
    Kind refusal(const std::variant<RememberedComputers::Outcome, RememberError>& result) {
        return std::get<RememberError>(result).kind;
    }

    // Must stay declared before computers_, because folder() reads its path while computers_ is
    // being initialized.
    test::TempFolder temp_;
    RememberedComputers computers_{folder()};
};

TEST_F(RememberedComputersTest, KeptPrivateAndReadBack) {
    const PairingLink link = linkOf('a', 1);
    EXPECT_EQ(std::get<RememberedComputers::Outcome>(computers_.remember("Estudio", link, false)),
              RememberedComputers::Outcome::added);

    EXPECT_EQ(computers_.pathOf("Estudio"), folder() / "Estudio");
    // Only the owner may read or write the file, and only the owner may enter the folder, which
    // remember() has just created.
    EXPECT_EQ(modeOf(folder() / "Estudio"), 0600u);
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(contentsOf(folder() / "Estudio"), rememberedComputerText(link));
    const std::optional<PairingLink> back = found("Estudio");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hostId, link.hostId);
    EXPECT_EQ(back->hostKey, link.hostKey);
    // EXPECT_EQ would print both operands when they differ; this way a failure prints no key
    // bytes.
    EXPECT_TRUE(back->psk == link.psk);
    EXPECT_EQ(back->name, link.name);
    EXPECT_EQ(back->relay, link.relay);
    EXPECT_EQ(std::get<std::vector<std::string>>(computers_.names()),
              std::vector<std::string>{"Estudio"});
}

TEST_F(RememberedComputersTest, PairingTheSameComputerAgainUpdatesIt) {
    ASSERT_TRUE(std::holds_alternative<RememberedComputers::Outcome>(
        computers_.remember("Estudio", linkOf('a', 1), false)));
    // The host id is the same, so no permission to replace is needed although the psk and the
    // link's own name differ. The entry stays under the name passed in, not under the one in the
    // link.
    EXPECT_EQ(std::get<RememberedComputers::Outcome>(
                  computers_.remember("Estudio", linkOf('a', 2, "Estudio nuevo"), false)),
              RememberedComputers::Outcome::updated);
    const std::optional<PairingLink> back = found("Estudio");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->psk == linkOf('a', 2).psk);
    EXPECT_EQ(back->name, "Estudio nuevo");
}

TEST_F(RememberedComputersTest, AnotherComputerTakesTheNameOnlyWhenToldTo) {
    ASSERT_TRUE(std::holds_alternative<RememberedComputers::Outcome>(
        computers_.remember("Estudio", linkOf('a', 1), false)));
    // Only the host differs from the remembered link, and that alone makes the name taken.
    const auto refused = computers_.remember("Estudio", linkOf('b', 1), false);
    ASSERT_TRUE(std::holds_alternative<RememberError>(refused));
    EXPECT_EQ(refusal(refused), Kind::taken);
    EXPECT_NE(std::get<RememberError>(refused).description().find("Estudio"), std::string::npos);
    EXPECT_EQ(contentsOf(folder() / "Estudio"), rememberedComputerText(linkOf('a', 1)));

    // Taking over a name counts as updated, not added, because an entry was already there.
    EXPECT_EQ(std::get<RememberedComputers::Outcome>(
                  computers_.remember("Estudio", linkOf('b', 1), true)),
              RememberedComputers::Outcome::updated);
    const std::optional<PairingLink> back = found("Estudio");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hostId, linkOf('b', 1).hostId);
}

// A file that cannot be used is named, and neither used nor overwritten.
TEST_F(RememberedComputersTest, WhatCannotBeUsedIsReportedAndKept) {
    // The modes are set on two levels: fileMode on the file itself and dataMode on the folder
    // above the store's own.
    struct Case {
        const char* name;
        std::string contents;
        fs::perms fileMode = fs::perms(0600);
        fs::perms dataMode = fs::perms(0700);
        Kind kind;
    };
    // The first two cases have good permissions and bad contents, the last two the reverse, so
    // each kind of error has a single cause.
    const std::vector<Case> cases = {
        {"not a link", "kelomar://pair?v=1&id=nonsense\n", fs::perms(0600), fs::perms(0700),
         Kind::broken},
        {"empty", "", fs::perms(0600), fs::perms(0700), Kind::broken},
        {"readable by others", rememberedComputerText(linkOf('a', 1)), fs::perms(0644),
         fs::perms(0700), Kind::unsafe},
        {"folder above writable by others", rememberedComputerText(linkOf('a', 1)), fs::perms(0600),
         fs::perms(0777), Kind::unsafe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(folder());
        std::ofstream(folder() / "Estudio") << c.contents;
        // Set explicitly after writing, since a new file's mode depends on the umask.
        fs::permissions(folder() / "Estudio", c.fileMode);
        fs::permissions(data(), c.dataMode);

        auto read = computers_.find("Estudio");
        ASSERT_TRUE(std::holds_alternative<RememberError>(read));
        EXPECT_EQ(std::get<RememberError>(read).kind, c.kind);
        // The file is named even when the folder above it is the cause.
        EXPECT_NE(std::get<RememberError>(read).description().find((folder() / "Estudio").string()),
                  std::string::npos);
        // Replacing is allowed here, and the host in the last two cases is even the same, yet the
        // write must fail with the same kind as the read.
        const auto write = computers_.remember("Estudio", linkOf('a', 2), true);
        ASSERT_TRUE(std::holds_alternative<RememberError>(write));
        EXPECT_EQ(refusal(write), c.kind);
        EXPECT_EQ(contentsOf(folder() / "Estudio"), c.contents);
        // A writer that put a new file in place, or corrected the mode, would show here even if
        // the contents matched.
        EXPECT_EQ(modeOf(folder() / "Estudio"), static_cast<mode_t>(c.fileMode));
        // Removes the folder with its changed mode as well, so the next case starts from nothing.
        fs::remove_all(data());
    }
}

TEST_F(RememberedComputersTest, NothingIsWrittenUnderAFolderOthersCanChange) {
    fs::create_directories(data());
    // Whoever can write here could swap the store's folder for another, so the check has to reach
    // above that folder. The store itself does not exist yet, and the refusal must come before a
    // file is written into it.
    fs::permissions(data(), fs::perms(0777));
    const auto write = computers_.remember("Estudio", linkOf('a', 1), false);
    ASSERT_TRUE(std::holds_alternative<RememberError>(write));
    EXPECT_EQ(refusal(write), Kind::unsafe);
    EXPECT_FALSE(fs::exists(folder() / "Estudio"));
}

TEST_F(RememberedComputersTest, AFileAnotherUserOwnsIsNotUsed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    ASSERT_TRUE(std::holds_alternative<RememberedComputers::Outcome>(
        computers_.remember("Estudio", linkOf('a', 1), false)));
    // The mode is still 0600 and root can read the file anyway, so only a check of the owner can
    // refuse it.
    ASSERT_EQ(::chown((folder() / "Estudio").c_str(), 12345, 12345), 0);
    auto read = computers_.find("Estudio");
    ASSERT_TRUE(std::holds_alternative<RememberError>(read));
    EXPECT_EQ(std::get<RememberError>(read).kind, Kind::unsafe);
}

TEST_F(RememberedComputersTest, ListsOnlyNamesItCouldHaveWritten) {
    // A folder that does not exist yet is an empty list, not an error.
    EXPECT_TRUE(std::get<std::vector<std::string>>(computers_.names()).empty());
    for (const char* name : {"Casa", "Estudio"}) {
        ASSERT_TRUE(std::holds_alternative<RememberedComputers::Outcome>(
            computers_.remember(name, linkOf('a', 1), false)));
    }
    // Each of these four entries is left out for a different reason: the leading dot of a
    // temporary file, a space in the name, being a folder, and being a symbolic link, even though
    // it leads to a good file.
    std::ofstream(folder() / ".Casa.tmp-123456") << "left by a killed writer";
    std::ofstream(folder() / "Mi Mac") << "not a name";
    fs::create_directory(folder() / "Carpeta");
    fs::create_symlink(folder() / "Casa", folder() / "Enlace");
    EXPECT_EQ(std::get<std::vector<std::string>>(computers_.names()),
              (std::vector<std::string>{"Casa", "Estudio"}));

    // With no folder to look in, names() reports an error, unlike the empty list for a folder not
    // yet created.
    const auto none = RememberedComputers({}).names();
    ASSERT_TRUE(std::holds_alternative<RememberError>(none));
    EXPECT_EQ(std::get<RememberError>(none).kind, Kind::noFolder);
}

TEST_F(RememberedComputersTest, ForgetRemovesWhatIsThereAndNothingElse) {
    ASSERT_TRUE(std::holds_alternative<RememberedComputers::Outcome>(
        computers_.remember("Estudio", linkOf('a', 1), false)));
    // The store is data/computers below the temporary folder, so "../../outside" taken as a path
    // would lead exactly to this file.
    std::ofstream(temp_.path() / "outside") << "x";

    EXPECT_EQ(computers_.forget("Estudio"), std::nullopt);
    EXPECT_FALSE(fs::exists(folder() / "Estudio"));
    // The name just forgotten and the two that are not valid names get the same answer: there is
    // none.
    for (const char* name : {"Estudio", "../../outside", ""}) {
        const std::optional<RememberError> problem = computers_.forget(name);
        ASSERT_TRUE(problem) << name;
        EXPECT_EQ(problem->kind, Kind::none) << name;
    }
    // Even with replacing allowed, a name that leaves the folder is not written. The error is
    // unsaved here, while forget() answers none.
    const auto outside = computers_.remember("../../outside", linkOf('a', 1), true);
    ASSERT_TRUE(std::holds_alternative<RememberError>(outside));
    EXPECT_EQ(refusal(outside), Kind::unsaved);
    EXPECT_EQ(contentsOf(temp_.path() / "outside"), "x");
    const auto find = computers_.find("Estudio");
    ASSERT_TRUE(std::holds_alternative<RememberError>(find));
    EXPECT_EQ(std::get<RememberError>(find).kind, Kind::none);
}

TEST(RememberedComputerFileTest, HoldsTheLinkAsTheAgentWritesIt) {
    // An accented name with spaces and a relay with a port check that such values survive the
    // link's encoding.
    const PairingInfo info{std::string(32, 'c'), Bytes(32, 7), SecretBytes::copyOf(Bytes(32, 8)),
                           "Estudio de María", "ws://10.0.0.2:8080"};
    const PairingLink link = std::get<PairingLink>(parsePairingLink(info.link()));
    // The file is the link as the agent prints it plus one newline, with nothing else added.
    EXPECT_EQ(rememberedComputerText(link), info.link() + "\n");

    // Reading is more lenient than writing: the final newline may be missing, and spaces or line
    // ends around the link are dropped.
    for (const std::string& contents : {info.link(), "  " + info.link() + "\r\n\n"}) {
        auto read = readRememberedComputer(asBytes(contents));
        ASSERT_TRUE(std::holds_alternative<PairingLink>(read));
        EXPECT_EQ(std::get<PairingLink>(read).name, "Estudio de María");
    }
    // Refused are an empty file, a second line after the link, and a NUL byte before it, which is
    // not dropped like a space. The length 1 is needed there, because a string made from the
    // literal alone would end at the NUL and be empty.
    for (const std::string& contents :
         {std::string(), info.link() + "\nkelomar://pair", std::string("\0", 1) + info.link()}) {
        EXPECT_TRUE(std::holds_alternative<LinkError>(readRememberedComputer(asBytes(contents))))
            << contents;
    }
}

}  // namespace
}  // namespace kelomar::client
