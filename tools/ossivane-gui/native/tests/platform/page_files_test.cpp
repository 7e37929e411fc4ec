/*
 * Tests the page-serving path and the packer helpers behind it. answer_page_request takes a
 * PageFiles table, cuts and decodes the request path, and looks the path up through a perfect
 * hash. It then decompresses the stored brotli stream, picks a content type and, for HTML answers,
 * builds a Content-Security-Policy from global and per-page script hashes. A path that is missing
 * or does not decode gets the index document instead. The local Fixture builds a small table by
 * searching seeds for build_page_perfect_hash and placing each entry at its key's slot. The other
 * tests cover page_pack (script hashes, inline scripts, module graphs and preloads) and the table
 * embedded in the program.
 */
#include "app_config.hpp"
#include "page_files.hpp"
#include "page_pack_rules.hpp"
#include "page_table_hash.hpp"
#include <algorithm>

#include <brotli/encode.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace ossivane_gui;

namespace {

// Brotli-compresses text at quality 5 with the default window. The buffer starts at the encoder's
// worst-case bound plus 16 spare bytes and is cut to the length the encoder writes back into size.
std::string compress(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    // A failed encode is recorded by EXPECT_TRUE but does not stop the function, so the caller
    // still gets the buffer cut to whatever size holds.
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

const std::string INDEX =
    "<!DOCTYPE html>\n<html><body><p>page</p>\n<script>\n  go();\n</script></body></html>\n";
// CRLF line ends are kept so the request test can check that a body comes back byte for byte as
// stored, without line-end changes.
const std::string MAIN_JS = "const a = 1;\r\nexport {};\r\n";
const std::string STYLES = "body { color: red; }\n";
const std::string FLAG = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
const std::string ABOUT = "<!DOCTYPE html><title>about</title>";
const std::string DOCS = "<!DOCTYPE html><title>docs</title>";
// The trailing semicolon leaves an empty last directive, which composing drops: the expected
// policies read "data:; script-src", never "data:;;".
constexpr std::string_view POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:;";

// A small table built the way the packer builds the real one, with one damaged stream.
struct Fixture {
    // An ordered map, so keys come out sorted; a key's position in that order is the index i that
    // slot_of_key is read with.
    std::map<std::string, std::string> streams;
    std::vector<PageEntry> slots;
    std::vector<std::uint32_t> displacements;
    // Global hashes come first in script-src, before any page's own hashes (checked by
    // HtmlPagesCarryGlobalThenPageHashes).
    std::vector<std::string_view> global = {"'sha256-main'"};
    std::vector<std::string_view> index_hashes = {"'sha256-inline'"};
    // Only /index.html gets page hashes, so other HTML pages carry the global ones alone.
    std::vector<PageScriptHashes> pages;
    PageFiles files;

    // Passing false leaves out /index.html, so a missing path has no document to fall back to and
    // the answer is status 500.
    explicit Fixture(bool with_index = true) {
        if (with_index) {
            streams["/index.html"] = compress(INDEX);
        }
        streams["/main.js"] = compress(MAIN_JS);
        streams["/styles.css"] = compress(STYLES);
        streams["/flags/us.svg"] = compress(FLAG);
        streams["/about.html"] = compress(ABOUT);
        streams["/docs/index.html"] = compress(DOCS);
        const std::string broken = compress("console.log('never served');\n");
        // Keeps only the first half of a valid stream, so decoding fails as truncated and the path
        // must be served as missing.
        streams["/broken.js"] = broken.substr(0, broken.size() / 2);
        std::vector<std::string_view> keys;
        for (const auto& [key, stream] : streams) {
            keys.push_back(key);
        }
        std::optional<PagePerfectHash> phf;
        // Tries seeds 1, 2, 3, … until build_page_perfect_hash returns a table. The loop only ends
        // once some seed succeeds.
        for (std::uint64_t seed = 1; !phf; ++seed) {
            phf = build_page_perfect_hash(keys, seed, 2);
        }
        // One slot per key; slot_of_key[i] gives the slot for the i-th sorted key, so every entry
        // lands where a lookup of its key will probe.
        slots.resize(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            slots[phf->slot_of_key[i]] = PageEntry{keys[i], streams[std::string(keys[i])]};
        }
        displacements = phf->displacements;
        pages.push_back(PageScriptHashes{"/index.html", index_hashes});
        // The table keeps the seed it was built with, so lookups hash keys the same way.
        files = PageFiles{phf->seed, slots, displacements, global, pages};
    }
};

} // namespace

TEST(PageFiles, RequestsResolveToFilesWithTheirTypesAndPolicy) {
    Fixture f;
    struct Case {
        std::string uri;
        std::string body;
        std::string type;
        bool policy;
    };
    const std::vector<Case> cases = {
        {"ossivane://localhost/", INDEX, "text/html", true},
        {"ossivane://localhost", INDEX, "text/html", true},
        {"ossivane://localhost/index.html", INDEX, "text/html", true},
        {"ossivane://localhost/main.js?v=2", MAIN_JS, "text/javascript", false},
        {"ossivane://localhost/main.js#top", MAIN_JS, "text/javascript", false},
        {"ossivane://localhost/main%2Ejs", MAIN_JS, "text/javascript", false},
        {"ossivane://localhost/styles.css", STYLES, "text/css", false},
        {"ossivane://localhost/flags/us.svg", FLAG, "image/svg+xml", false},
        // A missing flag is the page document, labelled by the requested path.
        {"ossivane://localhost/flags/qq.svg", INDEX, "image/svg+xml", true},
        {"ossivane://localhost/flags/", INDEX, "text/html", true},
        {"ossivane://localhost/about", ABOUT, "text/html", true},
        {"ossivane://localhost/docs/", DOCS, "text/html", true},
        {"ossivane://localhost/nothing/here.json", INDEX, "text/html", true},
        // A stream that does not decode counts as missing.
        {"ossivane://localhost/broken.js", INDEX, "text/html", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const PageAnswer a = answer_page_request(f.files, POLICY, PAGE_ORIGIN, c.uri);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, c.body);
        EXPECT_EQ(a.content_type, c.type);
        EXPECT_EQ(a.allow_origin, "ossivane://localhost");
        EXPECT_EQ(!a.content_security_policy.empty(), c.policy);
    }
}

// The index lists 'sha256-main' then 'sha256-inline'. about.html has no page entry, so its
// script-src holds 'self' and the global hash only.
TEST(PageFiles, HtmlPagesCarryGlobalThenPageHashes) {
    Fixture f;
    const PageAnswer index =
        answer_page_request(f.files, POLICY, PAGE_ORIGIN, "ossivane://localhost/");
    EXPECT_EQ(index.content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "script-src 'self' 'sha256-main' 'sha256-inline'");
    const PageAnswer about =
        answer_page_request(f.files, POLICY, PAGE_ORIGIN, "ossivane://localhost/about.html");
    EXPECT_EQ(about.content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "script-src 'self' "
              "'sha256-main'");
}

// With no index to fall back on, the answer is a plain-text 500 that names the decoded path, with
// no policy.
TEST(PageFiles, NoDocumentAtAllGivesStatus500) {
    Fixture f(false);
    const PageAnswer a =
        answer_page_request(f.files, POLICY, PAGE_ORIGIN, "ossivane://localhost/missing");
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.content_type, "text/plain");
    EXPECT_EQ(a.body, "asset not found: /missing");
    EXPECT_TRUE(a.content_security_policy.empty());
}

// decompress_page_stream accepts only a complete stream with nothing after it. Truncated input,
// trailing bytes, non-brotli text and empty input all give nullopt.
TEST(PageFiles, DamagedStreamsDecodeToNothing) {
    const std::string good = compress("hello hello hello hello");
    EXPECT_EQ(decompress_page_stream(good), "hello hello hello hello");
    EXPECT_EQ(decompress_page_stream(good.substr(0, good.size() - 1)), std::nullopt); // truncated
    EXPECT_EQ(decompress_page_stream(good + "x"), std::nullopt); // trailing bytes
    EXPECT_EQ(decompress_page_stream("not brotli at all"), std::nullopt);
    EXPECT_EQ(decompress_page_stream(""), std::nullopt);
    // Output larger than the first buffer grows it.
    const std::string big(200000, 'z');
    EXPECT_EQ(decompress_page_stream(compress(big)), big);
}

// The path is cut at the first '?' or '#', whichever comes first, so "#frag?x" leaves "/a", and a
// trailing slash is dropped. Escapes decode to raw bytes. Bytes that do not form valid UTF-8
// become U+FFFD (EF BF BD): %FF gives one, and the incomplete %E2%82 also gives just one.
// Malformed escapes such as %zz or a lone %4 stay as written.
TEST(PageFiles, RequestPathsAreCutAndDecoded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ossivane://localhost/a/b/?x=1", "/a/b"},
        {"ossivane://localhost/a#frag?x", "/a"},
        {"ossivane://localhost/%E2%82%AC", "/\xE2\x82\xAC"},
        {"ossivane://localhost/%FFx", "/\xEF\xBF\xBDx"},
        {"ossivane://localhost/%E2%82", "/\xEF\xBF\xBD"},
        {"ossivane://localhost/%zz%4", "/%zz%4"},
        {"ossivane://localhost//", "/"},
    };
    for (const auto& [uri, path] : cases) {
        EXPECT_EQ(page_request_path(uri), path) << uri;
    }
}

TEST(ContentSecurityPolicy, ComposesDirectivesWithHashes) {
    const std::vector<std::string_view> hashes = {"'sha256-a'", "'sha256-b'"};
    struct Case {
        std::string_view policy;
        std::vector<std::string_view> hashes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {POLICY, {}, "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:"},
        {POLICY, hashes,
         "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src "
         "'self' "
         "'sha256-a' 'sha256-b'"},
        {"script-src 'self' https://x;  ; img-src  data: ", hashes,
         "script-src 'self' https://x 'sha256-a' 'sha256-b'; img-src data:"},
        {"script-src https://x", hashes, "script-src https://x 'self' 'sha256-a' 'sha256-b'"},
        {"", hashes, "script-src 'self' 'sha256-a' 'sha256-b'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compose_content_security_policy(c.policy, c.hashes), c.expected) << c.policy;
    }
}

// A body starting with an HTML doctype or <html, after leading spaces, is text/html whatever the
// extension, except for .svg. Any other body is typed by extension, or by the PNG signature. A dot
// in a directory name is not an extension ("dir.v2/file"), and the extension is matched whole, so
// .jsonld is not .json. Unknown or missing extensions give text/html.
TEST(ContentType, SniffsBeforeExtensionExceptForSvg) {
    struct Case {
        std::string_view path;
        std::string_view body;
        std::string_view type;
    };
    const std::vector<Case> cases = {
        {"index.html", "<!DOCTYPE html><html>", "text/html"},
        {"page.js", "  <html lang=en>", "text/html"},
        {"main.js", "const x = 1;", "text/javascript"},
        {"lib.mjs", "export {}", "text/javascript"},
        {"styles.css", "body{}", "text/css"},
        {"flags/us.svg", "<!DOCTYPE html>", "image/svg+xml"},
        {"x.png", std::string_view("\x89PNG\r\n\x1a\n....", 12), "image/png"},
        {"data.json", "{}", "application/json"},
        {"notes.txt", "plain", "text/plain"},
        {"a.ico", "zz", "image/vnd.microsoft.icon"},
        {"no-extension", "zz", "text/html"},
        {"dir.v2/file", "zz", "text/html"},
        {"x.jsonld", "{}", "application/ld+json"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_content_type(c.path, c.body), c.type) << c.path;
    }
}

TEST(ScriptHashes, HaveTheCspSourceForm) {
    const std::string h = page_pack::script_hash("alert(1)");
    // 53 = 8 for "'sha256-" + 44 base64 characters for a 32-byte digest + the closing quote. The
    // digest's base64 ends in a single '=', hence "='" at offset 51.
    EXPECT_EQ(h.size(), 53u);
    EXPECT_EQ(h.substr(0, 8), "'sha256-");
    EXPECT_EQ(h.substr(51), "='");
    // Known digest of the empty text.
    EXPECT_EQ(page_pack::script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

// crlf_to_lf replaces only real CR LF pairs; the backslash-r text inside the string literal stays.
// Without normalizing, the two files hash differently.
TEST(ScriptHashes, CrLfAndLfFilesHashAlike) {
    const std::string lf = "const a = 1;\nconst b = 'x\\r';\n";
    const std::string crlf = "const a = 1;\r\nconst b = 'x\\r';\r\n";
    EXPECT_EQ(page_pack::script_hash(page_pack::crlf_to_lf(crlf)),
              page_pack::script_hash(page_pack::crlf_to_lf(lf)));
    EXPECT_NE(page_pack::script_hash(crlf), page_pack::script_hash(lf));
}

// Only the uppercase SCRIPT block counts. The commented script, the src scripts and the <scripts>
// tag are skipped, and a '>' inside a quoted attribute value does not end the opening tag.
// html_line_ends turns CRLF into LF, and the range runs from the end of the opening tag to the
// start of the closing tag.
TEST(ScriptHashes, InlineScriptsAreTakenExactlyAsWritten) {
    const std::string html = page_pack::html_line_ends(
        "<html>\r\n<!-- <script>commented()</script> -->\r\n<script src=\"a.js\"></script>\r\n"
        "<SCRIPT type='text/javascript' data-x=\"a>b\">\r\n    go();\r\n</SCRIPT>\r\n"
        "<script type=\"module\" src=\"main.js\"></script><scripts></scripts></html>");
    const auto scripts = page_pack::inline_scripts(html);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(html.substr(scripts[0].begin, scripts[0].end - scripts[0].begin), "\n    go();\n");
}

// The embedded charting library must match the file at CHARTS_JS_PATH byte for byte, and each of
// the listed codes must have a flag that starts with <svg.
TEST(EmbeddedPageFiles, HoldTheChartingLibraryAndEveryFlag) {
    const PageFiles& files = embedded_page_files();
    std::ifstream in(CHARTS_JS_PATH, std::ios::binary);
    std::stringstream charts;
    charts << in.rdbuf();
    EXPECT_EQ(read_page_file(files, "/lightweight-charts.js"), charts.str());
    const std::string codes = "ac ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf "
                              "bg bh bi bj bl bm bn bo bq br bs bt bv bw "
                              "by bz ca cc cd cf cg ch ci ck cl cm cn co cp cr cu cv cw cx cy cz "
                              "de dg dj dk dm do dz ea ec ee eg eh er es "
                              "et eu fi fj fk fm fo fr ga gb gd ge gf gg gh gi gl gm gn gp gq gr "
                              "gs gt gu gw gy hk hm hn hr ht hu ic id ie "
                              "il im in io iq ir is it je jm jo jp ke kg kh ki km kn kp kr kw ky "
                              "kz la lb lc li lk lr ls lt lu lv ly ma mc "
                              "md me mf mg mh mk ml mm mn mo mp mq mr ms mt mu mv mw mx my mz na "
                              "nc ne nf ng ni nl no np nr nu nz om pa pe "
                              "pf pg ph pk pl pm pn pr ps pt pw py qa re ro rs ru rw sa sb sc sd "
                              "se sg sh si sj sk sl sm sn so sr ss st sv "
                              "sx sy sz ta tc td tf tg th tj tk tl tm tn to tr tt tv tw tz ua ug "
                              "um un us uy uz va vc ve vg vi vn vu wf ws "
                              "xk ye yt za zm zw";
    std::istringstream list(codes);
    std::string code;
    std::size_t flags = 0;
    while (list >> code) {
        const auto svg = read_page_file(files, "/flags/" + code + ".svg");
        ASSERT_TRUE(svg.has_value()) << code;
        EXPECT_EQ(svg->substr(0, 4), "<svg") << code;
        ++flags;
    }
    // 258 codes in the list; the count also catches a list that was cut short while reading.
    EXPECT_EQ(flags, 258u);
    for (std::string_view h : files.global_script_hashes) {
        EXPECT_EQ(h.size(), 53u);
        EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
    }
    // One hash per script file of the page folder, the charting library's among them.
    const std::string charts_hash = page_pack::script_hash(page_pack::crlf_to_lf(charts.str()));
    EXPECT_NE(std::find(files.global_script_hashes.begin(), files.global_script_hashes.end(),
                        charts_hash),
              files.global_script_hashes.end());
}

// Starting from type="module" scripts only, so lib.js is not included, the graph follows import,
// export-from and bare imports, including multi-line ones. The order is depth-first by first
// visit: main, start, then a (start's first import), b, side. a is listed once although b imports
// it again. missing.js and the https import are left out, a "from" inside a string literal is not
// read as an import, and other.js is never reached.
TEST(ModulePreloads, ListTheWholeImportGraphOnceBeforeTheHeadEnds) {
    const std::map<std::string, std::string> files = {
        {"/main.js", "import { start } from \"./wiring/start.js\";\nstart();\n"},
        {"/wiring/start.js", "import {\n  a,\n} from '../base/a.js';\nexport * from \"./b.js\";\n"
                             "import \"../base/side.js\";\n"},
        {"/wiring/b.js", "import { a } from \"../base/a.js\"; // again\n"},
        {"/base/a.js", "export const a = 'from \"nowhere\"';\nimport x from \"https://x/y.js\";\n"},
        {"/base/side.js", "import { gone } from \"./missing.js\";\n"},
        {"/other.js", "export const unused = 1;\n"},
        {"/lib.js", "window.Lib = {};\n"},
    };
    const std::string html = "<html><head>\n<title>t</title>\n</head><body>\n"
                             "<script src=\"lib.js\"></script>\n"
                             "<script type=\"module\" src=\"main.js\"></script>\n</body></html>";
    const auto graph = page_pack::page_module_graph("/index.html", html, files);
    EXPECT_EQ(graph, (std::vector<std::string>{"/main.js", "/wiring/start.js", "/base/a.js",
                                               "/wiring/b.js", "/base/side.js"}));
    // Each path becomes one two-space-indented modulepreload link, inserted just before </head>.
    EXPECT_EQ(page_pack::with_module_preloads(html, {"/main.js", "/base/a.js"}),
              "<html><head>\n<title>t</title>\n"
              "  <link rel=\"modulepreload\" href=\"/main.js\">\n"
              "  <link rel=\"modulepreload\" href=\"/base/a.js\">\n</head><body>\n"
              "<script src=\"lib.js\"></script>\n"
              "<script type=\"module\" src=\"main.js\"></script>\n</body></html>");
    // A page without module scripts, or without a head, stays as it is.
    EXPECT_TRUE(
        page_pack::page_module_graph("/index.html", "<script src=\"main.js\">", files).empty());
    EXPECT_EQ(page_pack::with_module_preloads("<body></body>", {"/main.js"}), "<body></body>");
}

TEST(EmbeddedPageFiles, IndexPreloadsEveryModuleItLoads) {
    const PageFiles& files = embedded_page_files();
    const auto index = read_page_file(files, "/index.html");
    ASSERT_TRUE(index.has_value());
    // Text up to </head>; were it absent, find returns npos and the whole document is searched.
    const std::string head = index->substr(0, index->find("</head>"));
    // Every script of the page folder is a module reached from main.js.
    std::size_t modules = 0;
    for (const PageEntry& entry : files.slots) {
        // Every .js in the table except the charting library must be preloaded from the head.
        if (entry.key.ends_with(".js") && entry.key != "/lightweight-charts.js") {
            ++modules;
            EXPECT_NE(
                head.find("<link rel=\"modulepreload\" href=\"" + std::string(entry.key) + "\">"),
                std::string::npos)
                << entry.key;
        }
    }
    // More than 10 modules, so an empty or near-empty table cannot pass the loop trivially.
    EXPECT_GT(modules, 10u);
    // No preload may appear after </head>, so each module is listed only in the head.
    EXPECT_EQ(index->find("modulepreload", index->find("</head>")), std::string::npos);
}
