/*
 * Pins the settings built into the program and checks the small parsers around them. Configuration
 * fields are turned into strings and compared as named rows, so one run lists all that differ. The
 * updater's entry is followed further: its JSON text, the settings read back from it, the
 * filled-in address and the inner structure of its public key. Versions and URLs are parsed from
 * tables of accepted and refused texts, and the window icon is compared with its PNG as libpng
 * decodes it.
 */
#include "shell/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "build_info.hpp"
#include "core/json.hpp"

namespace qorv_vantora::shell {
namespace {

// These overloads bring fields of different types into the one string form that Row holds.
// Integers go through std::to_string instead, since an int would be ambiguous between the bool and
// double overloads.
std::string text(bool b) {
  return b ? "true" : "false";
}
// std::to_string writes six decimals, so 480.0 becomes "480.000000". Expected sizes therefore pass
// through this function too and are not written out as text.
std::string text(double d) {
  return std::to_string(d);
}
std::string text(const std::optional<double>& d) {
  return d ? text(*d) : "none";
}
// An empty optional and one that holds the word "none" look the same in a row.
std::string text(const std::optional<std::string>& s) {
  return s ? *s : "none";
}

struct Row {
  std::string what;
  std::string actual;
  std::string expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, and the row's name says which field it was.
void expect_rows(const std::vector<Row>& rows) {
  for (const auto& r : rows) EXPECT_EQ(r.actual, r.expected) << r.what;
}

// On failure the error is reported here and a default configuration is returned, so the caller
// goes on to its own checks without reading a missing value. The message is evaluated only when
// the expectation fails.
CompiledConfig config() {
  auto c = compiled_config();
  EXPECT_TRUE(c.has_value()) << c.error().message();
  return c.value_or(CompiledConfig{});
}

TEST(CompiledConfig, HoldsTheConfiguredValues) {
  const CompiledConfig c = config();
  const SecuritySettings& s = c.security;
  // Joined into one string, with a semicolon after each name, so that a single row checks the
  // names, their number and their order.
  std::string icons;
  for (const auto& i : c.packaging_icons) icons += i + ";";
  expect_rows({
      {"product name", c.product_name, "qorv-vantora"},
      {"version", c.version, "0.3.0"},
      {"identifier", c.identifier, std::string(build_info::kIdentifier)},
      {"windows", std::to_string(c.windows.size()), "1"},
      {"tray icon", text(c.tray_icon), "false"},
      {"private macOS interfaces", text(c.private_macos_api), "false"},
      {"global script object", text(c.global_script_object), "false"},
      {"dev scheme", c.dev_url.scheme, "http"},
      {"dev host", c.dev_url.host, "127.0.0.1"},
      {"dev port", std::to_string(c.dev_url.port), "5173"},
      {"dev path", c.dev_url.path, "/"},
      {"front-end output", c.frontend_dist, "../dist"},
      {"packaging icons", icons,
       "icons/32x32.png;icons/128x128.png;icons/128x128@2x.png;icons/icon.icns;icons/icon.ico;"},
      {"content security policy", text(s.content_security_policy), "none"},
      {"dev content security policy", text(s.dev_content_security_policy), "none"},
      {"freeze prototype", text(s.freeze_prototype), "false"},
      {"asset protocol", text(s.asset_protocol), "false"},
      {"asset protocol scope", std::to_string(s.asset_protocol_scope.size()), "0"},
      {"isolation page", text(s.isolation_page), "false"},
      {"inline capabilities", std::to_string(s.inline_capabilities.size()), "0"},
      {"extra headers", std::to_string(s.extra_headers.size()), "0"},
  });
}

TEST(CompiledConfig, HasOneWindowMainWithShellDefaults) {
  const CompiledConfig c = config();
  // An assertion, because windows[0] below must not be read from an empty list.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowSettings& w = c.windows[0];
  expect_rows({
      {"label", w.label, "main"},
      {"url", w.url, "index.html"},
      {"title", w.title, "Ostrel \u00d7 Vantora"},
      {"width", text(w.width), text(480.0)},
      {"height", text(w.height), text(720.0)},
      {"create", text(w.create), "true"},
      {"visible", text(w.visible), "true"},
      {"focus", text(w.focus), "true"},
      {"focusable", text(w.focusable), "true"},
      {"resizable", text(w.resizable), "true"},
      {"maximizable", text(w.maximizable), "true"},
      {"minimizable", text(w.minimizable), "true"},
      {"closable", text(w.closable), "true"},
      {"decorations", text(w.decorations), "true"},
      {"shadow", text(w.shadow), "true"},
      {"center", text(w.center), "false"},
      {"min width", text(w.min_width), "none"},
      {"min height", text(w.min_height), "none"},
      {"max width", text(w.max_width), "none"},
      {"max height", text(w.max_height), "none"},
      {"maximized", text(w.maximized), "false"},
      {"fullscreen", text(w.fullscreen), "false"},
      {"transparent", text(w.transparent), "false"},
      {"always on top", text(w.always_on_top), "false"},
      {"always on bottom", text(w.always_on_bottom), "false"},
      {"on all workspaces", text(w.visible_on_all_workspaces), "false"},
      {"content protected", text(w.content_protected), "false"},
      {"skip taskbar", text(w.skip_taskbar), "false"},
      {"drag and drop", text(w.drag_drop), "true"},
      {"link previews", text(w.link_previews), "true"},
      {"javascript", text(w.javascript), "true"},
      {"zoom hot keys", text(w.zoom_hotkeys), "false"},
      {"browser extensions", text(w.browser_extensions), "false"},
      {"incognito", text(w.incognito), "false"},
      {"https scheme", text(w.https_scheme), "false"},
  });
}

TEST(ProductInfo, HoldsTheConfiguredValues) {
  auto p = product_info();
  ASSERT_TRUE(p) << p.error().message();
  expect_rows({
      {"name", p->name, "qorv-vantora"},
      {"version", to_string(p->version), "0.3.0"},
      {"authors", p->authors, "Qorv <support@qorv.app>"},
      {"description", p->description, "Ostrel \u00d7 Vantora desktop client"},
      {"program name", p->program_name, "qorv-vantora"},
  });
  // Compares the parts as well as the text, which shows that the pre-release and build parts are
  // empty.
  EXPECT_EQ(p->version, (Version{0, 3, 0, "", ""}));
  // Ties the product's version to the configuration's, so that changing one without the other
  // fails.
  EXPECT_EQ(to_string(p->version), config().version);
}

TEST(ModuleSettings, OnlyTheUpdaterHasSettingsWithEndpointsThenPubkey) {
  const CompiledConfig c = config();
  EXPECT_THAT(c.modules, testing::ElementsAre(testing::Key("updater")));
  for (std::string_view module :
       {"dialog", "fs", "store", "notification", "autostart", "opener", "process", "log"}) {
    EXPECT_FALSE(c.modules.contains(module)) << module;
  }
  // Taken from the settings and not written out here, so this test covers where the key is placed.
  // What the key contains is checked in the UpdaterSettings test.
  const std::string pubkey = updater_settings().pubkey;
  // Compared as exact text, so the order of the two members counts, and the placeholders must
  // still be unfilled at this point.
  EXPECT_EQ(modules_json(c.modules), "{\"updater\":{\"endpoints\":[\"" + std::string(build_info::kApiBase) +
                                         "/api/updater/{{target}}/{{current_version}}\"],\"pubkey\":\"" +
                                         pubkey + "\"}}");

  // What the updater reads back from its entry, and the address it asks on this system.
  auto settings = json::from_json<UpdaterSettings>(c.modules.at("updater"));
  ASSERT_TRUE(settings) << settings.error().message();
  ASSERT_EQ(settings->endpoints.size(), 1u);
  EXPECT_EQ(settings->pubkey, pubkey);
  auto product = product_info();
  ASSERT_TRUE(product);
  // Filling happens only here: {{target}} becomes "linux" and {{current_version}} becomes "0.3.0".
  EXPECT_EQ(fill_endpoint(settings->endpoints[0], kUpdaterTarget, to_string(product->version)),
            std::string(build_info::kApiBase) + "/api/updater/linux/0.3.0");
}

TEST(FillEndpoint, ReplacesEveryPlaceholderAndNothingElse) {
  struct Case {
    std::string_view tmpl, expected;
  } cases[] = {
      {"https://h/u/{{target}}/{{current_version}}", "https://h/u/linux/0.3.0"},
      {"https://h/{{current_version}}/{{target}}/{{target}}", "https://h/0.3.0/linux/linux"},
      {"https://h/latest", "https://h/latest"},
      {"https://h/{{arch}}/{target}/{{target}", "https://h/{{arch}}/{target}/{{target}"},
      {"", ""},
  };
  // Repeated placeholders are all filled, in whichever order they stand. An unknown name, single
  // braces and an unclosed placeholder stay as they are, without an error.
  for (const auto& c : cases) EXPECT_EQ(fill_endpoint(c.tmpl, "linux", "0.3.0"), c.expected) << c.tmpl;
}

// Standard Base64 with padding; nullopt on anything else.
std::optional<std::string> base64_decode(std::string_view in) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Input comes in groups of four characters. An empty text passes this check and decodes to an
  // empty string, not to nullopt.
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 4) {
    uint32_t group = 0;
    int pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = in[i + j];
      size_t v = 0;
      // Padding is accepted only as the third or fourth character of the last group. It leaves v
      // at 0, and once one '=' was seen, another character in the group is refused by the pad > 0
      // test below.
      if (c == '=' && i + 4 == in.size() && j >= 2) {
        ++pad;
      } else if (pad > 0 || (v = kAlphabet.find(c)) == std::string_view::npos) {
        return std::nullopt;
      }
      group = group << 6 | static_cast<uint32_t>(v);
    }
    // A group holds 24 bits, and each '=' takes one byte off its end. For "QQ==" both letters are
    // 16, the group is 0x410000 and pad is 2, so only the top byte 0x41, "A", is written.
    for (int k = 0; k < 3 - pad; ++k) out += static_cast<char>(group >> (16 - 8 * k) & 0xff);
  }
  return out;
}

std::string hex_upper(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  // The loop variable is unsigned so that bytes from 0x80 up do not become negative indexes. The
  // high half is written first: 0xA7 gives "A7".
  for (unsigned char b : bytes) s += {kHex[b >> 4], kHex[b & 15]};
  return s;
}

TEST(UpdaterSettings, PubkeyIsTheTwoLineMinisignKeyText) {
  const std::string pubkey = updater_settings().pubkey;
  // The sizes follow from each other: two lines of 56 characters and a newline make 114 bytes, and
  // Base64 turns these into 114 / 3 * 4 = 152 characters without padding.
  ASSERT_EQ(pubkey.size(), 152u);
  auto textual = base64_decode(pubkey);
  ASSERT_TRUE(textual) << "not standard Base64";
  ASSERT_EQ(textual->size(), 114u);
  const std::string comment = textual->substr(0, 57);
  const std::string key_line = textual->substr(57);
  ASSERT_EQ(comment.back(), '\n');
  ASSERT_EQ(key_line.back(), '\n');
  // find returns the first newline, so position 56 shows that the line has none before its end.
  ASSERT_EQ(comment.find('\n'), 56u);
  ASSERT_EQ(key_line.find('\n'), 56u);

  EXPECT_TRUE(comment.starts_with("untrusted comment: ")) << comment;
  // The last 16 characters before the newline, at positions 40 to 55, are the key id in
  // hexadecimal.
  const std::string comment_id = comment.substr(56 - 16, 16);
  EXPECT_THAT(comment_id, testing::MatchesRegex("[0-9A-F]{16}"));

  auto record = base64_decode(key_line.substr(0, 56));
  ASSERT_TRUE(record) << key_line;
  // A minisign public key record is 2 bytes for the algorithm, 8 for the key id and 32 for the key
  // itself. These 42 bytes fill the 56 Base64 characters decoded above.
  ASSERT_EQ(record->size(), 42u);
  EXPECT_EQ(record->substr(0, 2), "Ed");
  std::string id_bytes = record->substr(2, 8);
  std::ranges::reverse(id_bytes);  // stored least significant byte first
  // The id in the comment and the one inside the record must agree. Stored bytes 01 02 03 04 05 06
  // 07 08 would have to read 0807060504030201 in the comment.
  EXPECT_EQ(hex_upper(id_bytes), comment_id);
}

TEST(ParseVersion, AcceptsSemanticVersionsOnly) {
  // The pairs mark the limits: UINT64_MAX is accepted and the next number refused, and a leading
  // zero is refused in "00" and in the pre-release "01" but allowed in the build part "001".
  struct Case {
    std::string_view text;
    std::optional<Version> expected;
  } cases[] = {
      {"0.3.0", Version{0, 3, 0, "", ""}},
      {"10.20.30", Version{10, 20, 30, "", ""}},
      {"1.0.0-rc.1+build.5", Version{1, 0, 0, "rc.1", "build.5"}},
      {"1.0.0-x-y.0+001", Version{1, 0, 0, "x-y.0", "001"}},
      {"18446744073709551615.0.0", Version{UINT64_MAX, 0, 0, "", ""}},
      {"0.3", std::nullopt},
      {"0.3.0.1", std::nullopt},
      {"00.3.0", std::nullopt},
      {"0.3.0-", std::nullopt},
      {"0.3.0+", std::nullopt},
      {"0.3.0-rc..1", std::nullopt},
      {"0.3.0-01", std::nullopt},
      {"0.3.0-rc_1", std::nullopt},
      {" 0.3.0", std::nullopt},
      {"v0.3.0", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = parse_version(c.text);
    if (c.expected) {
      ASSERT_TRUE(v) << c.text << ": " << v.error().message();
      EXPECT_EQ(*v, *c.expected) << c.text;
      // Writing the version out again must give the input exactly, so no part is lost or
      // normalised.
      EXPECT_EQ(to_string(*v), c.text);
    } else {
      ASSERT_FALSE(v) << c.text;
      // The message quotes the whole input, so the empty text gives a pair of quotes with nothing
      // between them.
      EXPECT_EQ(v.error().message(), "invalid version \"" + std::string(c.text) + "\"");
    }
  }
}

TEST(ParseHttpUrl, TakesSchemeHostPortAndPath) {
  // Without a port, http gets 80 and https 443, and a missing path becomes "/". The query stays
  // part of the path. Ports 0 and 65536 lie just outside the accepted range, and an empty port is
  // refused and not replaced by the default.
  struct Case {
    std::string_view text;
    std::optional<HttpUrl> expected;
  } cases[] = {
      {"http://127.0.0.1:5173/", HttpUrl{"http", "127.0.0.1", 5173, "/"}},
      {"https://example.com", HttpUrl{"https", "example.com", 443, "/"}},
      {"http://localhost/a/b?c", HttpUrl{"http", "localhost", 80, "/a/b?c"}},
      {"127.0.0.1:5173", std::nullopt},
      {"ftp://host/", std::nullopt},
      {"http:///", std::nullopt},
      {"http://host:0/", std::nullopt},
      {"http://host:65536/", std::nullopt},
      {"http://host:/", std::nullopt},
      {"http://us@host/", std::nullopt},
      {"http://ho st/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = parse_http_url(c.text);
    if (c.expected) {
      ASSERT_TRUE(url) << c.text << ": " << url.error().message();
      EXPECT_EQ(*url, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(url) << c.text;
    }
  }
}

TEST(DefaultWindowIcon, IsThe32x32PngAsRgbaRowsFromTheTop) {
  const RgbaImage icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 * 32 pixels of four bytes each.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(default_window_icon().rgba.data(), icon.rgba.data()) << "borrowed, not copied";

  // libpng's simplified interface needs the structure zeroed and its version set before the first
  // call.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, QV_WINDOW_ICON_PNG)) << png.message;
  // Set after the header is read, because that call fills in the file's own format, and before
  // PNG_IMAGE_SIZE, which computes the buffer size from it.
  png.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means tightly packed rows from the top, the same layout as the icon's. No
  // background colour is needed because the alpha channel is kept.
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) << png.message;
  EXPECT_EQ(png.width, 32u);
  EXPECT_EQ(png.height, 32u);
  // Ranges of different lengths count as unequal, so this checks the size as well as the pixels.
  EXPECT_TRUE(std::ranges::equal(icon.rgba, pixels));
}

}  // namespace
}  // namespace qorv_vantora::shell
