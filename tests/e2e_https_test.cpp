// End-to-end runs of orvale-cli over HTTPS: the fixture site served by nginx
// in the clear and over TLS (certificates made by the test), copied both ways.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/support/test_pki.h"

namespace orv::e2e {
namespace {

using test::ReadFile;

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Sites 0 and 1: the fixture's two hosts in the clear; 2 and 3: the same over
// TLS, their absolute links and redirects naming https and the TLS ports.
class E2eHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string fixture = test::SourceDir() + "/tests/fixtures/site";
    std::string main_conf, other_conf;
    ASSERT_TRUE(ReadFile(fixture + "/main.conf", main_conf) && ReadFile(fixture + "/other.conf", other_conf));
    test::TestIdentity ca, leaf, expired;
    test::LeafSpec ended{{"localhost"}, {"127.0.0.1"}, -30, -1};
    ASSERT_TRUE(test::MakeTestCa("Orvale E2E CA", &ca) &&
                test::MakeTestLeaf(ca, {{"localhost"}, {"127.0.0.1"}}, &leaf) &&
                test::MakeTestLeaf(ca, ended, &expired));
    ca_file = temp.path + "/ca.pem";
    ASSERT_TRUE(test::WriteFile(ca_file, ca.cert) && test::WriteIdentity(leaf, temp.path, "leaf") &&
                test::WriteIdentity(expired, temp.path, "expired"));
    auto secure = [](std::string conf) {
      conf = ReplaceAll(conf, "@PORT0@", "@PORT2@");
      conf = ReplaceAll(conf, "@PORT1@", "@PORT3@");
      return ReplaceAll(conf, "http://", "https://");
    };
    const std::string plain_www = temp.path + "/www", tls_www = temp.path + "/www-tls";
    const std::string crt = temp.path + "/leaf.crt", key = temp.path + "/leaf.key";
    // From the clear site into TLS: a site that moved to https.
    const std::string to_tls = "    location = /tls.htm { return 302 https://127.0.0.1:@PORT2@/index.htm; }\n";
    server = test::StartWebServer({{plain_www + "/main", main_conf + to_tls},
                                   {plain_www + "/other", other_conf},
                                   {tls_www + "/main", secure(main_conf), crt, key},
                                   {tls_www + "/other", secure(other_conf), crt, key},
                                   {tls_www + "/main", "", temp.path + "/expired.crt", temp.path + "/expired.key"}});
    if (server.kind != test::ServerKind::kNginx) GTEST_SKIP() << "these runs need nginx: " << server.error;
    ASSERT_TRUE(test::CopyTree(fixture, plain_www, {server.ports[0], server.ports[1]}));
    ASSERT_TRUE(test::CopyTree(fixture, tls_www, {server.ports[2], server.ports[3]}));
    for (const std::string& name : test::ListFiles(tls_www + "/main")) MakeSecure(tls_www + "/main/" + name);
    for (const std::string& name : test::ListFiles(tls_www + "/other")) MakeSecure(tls_www + "/other/" + name);
    ASSERT_TRUE(test::SetMtimesBack(temp.path + "/www", kServerAgeSeconds) &&
                test::SetMtimesBack(tls_www, kServerAgeSeconds));
    prefs_path = temp.path + "/prefs.cfg";
    SetPreferenceDefaults(prefs);
    prefs.DownloadDir = temp.path + "/copy";
    prefs.MinDiskSpace = 0;
    prefs.MaxRetries = 1;
    ASSERT_TRUE(WritePreferencesFile(prefs, prefs_path));
  }

  static void MakeSecure(const std::string& path) {
    if (path.size() < 4 || path.substr(path.size() - 4) != ".htm") return;
    std::string text;
    ASSERT_TRUE(ReadFile(path, text));
    ASSERT_TRUE(test::WriteFile(path, ReplaceAll(text, "http://127.0.0.1:", "https://127.0.0.1:")));
  }

  std::string Plain(std::size_t site, const std::string& path) const { return test::Url(server, site, path); }
  std::string Secure(std::size_t site, const std::string& path) const {
    return test::SecureUrl(server, site, path);
  }

  // Copies `start` as project NAME.ORV into copy/NAME with the extra words.
  test::ChildResult Copy(const std::string& name, const std::string& start, std::vector<std::string> words = {}) {
    const std::string project = temp.path + "/" + name + ".ORV";
    EXPECT_TRUE(WriteProject(project, {{start}}));
    std::vector<std::string> argv = {test::BuildDir() + "/orvale-cli", "--prefs", prefs_path, "rebuild", project};
    argv.insert(argv.end(), words.begin(), words.end());
    return test::RunChild(argv, temp.path, kCliTimeoutMs);
  }
  std::string Dir(const std::string& name) const { return prefs.DownloadDir + "/" + name; }

  // Every file of a copy but the map, names and texts with the TLS site's
  // scheme and ports put back to the clear site's.
  std::map<std::string, std::string> Normalised(const std::string& dir) const {
    std::map<std::string, std::string> files;
    for (const std::string& name : test::ListFiles(dir)) {
      if (name == "file.bin") continue;
      std::string text;
      EXPECT_TRUE(ReadFile(dir + "/" + name, text));
      std::string key = name;
      for (std::size_t i : {2u, 3u}) {
        const std::string from = std::to_string(server.ports[i]), to = std::to_string(server.ports[i - 2]);
        text = ReplaceAll(text, "https://127.0.0.1:" + from, "http://127.0.0.1:" + to);
        text = ReplaceAll(text, "127_0_0_1_" + from, "127_0_0_1_" + to);
        key = ReplaceAll(key, "127_0_0_1_" + from, "127_0_0_1_" + to);
      }
      files[key] = text;
    }
    return files;
  }

  test::TempDir temp;
  test::WebServer server;
  std::string ca_file, prefs_path;
  Preferences prefs;
};

TEST_F(E2eHttps, HttpsCopyIsTheHttpCopy) {
  const test::ChildResult plain = Copy("plain", Plain(0, "/"));
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  const test::ChildResult secure = Copy("secure", Secure(2, "/"), {"--ca-file", ca_file});
  ASSERT_EQ(secure.exit_code, 0) << secure.err;
  EXPECT_EQ(LastLine(secure.out), LastLine(plain.out));
  const auto want = Normalised(Dir("plain"));
  EXPECT_GT(want.size(), 30u);
  EXPECT_EQ(Normalised(Dir("secure")), want);
}

// What a run says about certificates: the failure and its reason, the
// insecure switch (said once), and the extra CA file.
TEST_F(E2eHttps, CertificatesOnTheCommandLine) {
  struct Case {
    const char* name;
    std::size_t site;
    std::vector<std::string> words;
    bool copied;
    const char* says;  // on the progress stream
  } cases[] = {
      {"unknown CA", 2, {}, false, "Failed: certificate issuer is not trusted"},
      {"extra CA file", 2, {"--ca-file", ca_file}, true, nullptr},
      {"expired", 4, {"--ca-file", ca_file}, false, "Failed: certificate has expired"},
      {"insecure", 4, {"--insecure"}, true, "Certificates are not checked in this run"},
      {"missing CA file", 2, {"--ca-file", temp.path + "/none.pem"}, false, "is not a readable file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "run" + std::to_string(++n);
    const test::ChildResult r = Copy(name, Secure(c.site, "/about.htm"), c.words);
    EXPECT_EQ(test::FileExists(Dir(name) + "/about.htm"), c.copied) << r.err;
    if (c.says != nullptr) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    if (c.copied) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
    } else {
      EXPECT_EQ(r.err.find("http://"), std::string::npos) << "nothing is asked in the clear instead: " << r.err;
    }
  }
  // A failed fetch is counted.
  const test::ChildResult failed = Copy("failed", Secure(2, "/about.htm"));
  EXPECT_NE(failed.err.find("resources failed: 1"), std::string::npos) << failed.err;
  EXPECT_EQ(LastLine(failed.out), "resources processed: 0");
}

// A site that moved from http to https is copied as one site: the entry
// takes the host the redirect ended on, and the links there stay internal.
TEST_F(E2eHttps, RedirectIntoTlsKeepsTheSiteInternal) {
  const test::ChildResult r = Copy("moved", Plain(0, "/tls.htm"), {"--ca-file", ca_file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* name : {"tls.htm", "about.htm", "page24.htm", "faq.htm", "moved.htm"}) {
    EXPECT_TRUE(test::FileExists(Dir("moved") + "/" + name)) << name << "\n" << r.err;
  }
  // The other host stays out, over TLS as in the clear.
  EXPECT_FALSE(test::FileExists(Dir("moved") + "/other.htm"));
  std::string index;
  ASSERT_TRUE(ReadFile(Dir("moved") + "/tls.htm", index));
  EXPECT_NE(index.find("href=\"about.htm\""), std::string::npos);
  EXPECT_NE(index.find(Secure(3, "/other.htm")), std::string::npos);
}

// With the project's https option off (`set FILE https off`) the copy is the
// classic one: an https start address is refused with a message, never
// fetched as "http://https://...", and an http entry is copied as before.
TEST_F(E2eHttps, HttpsOptionOff) {
  const std::string project = temp.path + "/off.ORV";
  ASSERT_TRUE(WriteProject(project, {{Secure(2, "/about.htm"), 1}, {Plain(0, "/about.htm"), 1}}));
  const std::vector<std::string> cli = {test::BuildDir() + "/orvale-cli", "--prefs", prefs_path};
  auto run = [&](std::vector<std::string> words) {
    std::vector<std::string> argv = cli;
    argv.insert(argv.end(), words.begin(), words.end());
    return test::RunChild(argv, temp.path, kCliTimeoutMs);
  };
  ASSERT_EQ(run({"set", project, "https", "off"}).exit_code, 0);
  const test::ChildResult r = run({"rebuild", project, "--ca-file", ca_file});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find(Secure(2, "/about.htm") + ": https addresses are not copied while the project's https "
                                                 "option is off"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("http://https://"), std::string::npos) << r.err;
  EXPECT_TRUE(test::FileExists(Dir("off") + "/about.htm"));
  EXPECT_EQ(LastLine(r.out), "resources processed: 1");
}

}  // namespace
}  // namespace orv::e2e
