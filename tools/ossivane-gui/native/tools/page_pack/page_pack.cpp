// Build-time packer: turns the page folder, the charting library and the flag images into one
// generated C++ file holding brotli streams, a perfect-hash table and the script hashes.
//
//   page_pack --out FILE --function NAME [--dir DIR] [--file KEY=PATH] [--flags DIR]
//             [--tamper SRC=DST] [--blob NAME=PATH]

#include "page_pack_rules.hpp"
#include "page_table_hash.hpp"

#include <algorithm>
#include <brotli/encode.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ossivane_gui;
using namespace ossivane_gui::page_pack;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string brotli(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli failed");
    }
    out.resize(size);
    return out;
}

std::string c_string(const std::string& bytes) {
    std::string out = "\"";
    std::size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= 96) {
            out += "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out.push_back(static_cast<char>(c));
            column += 1;
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
            column += 4;
        }
    }
    return out + "\"";
}

// "1f1fa-1f1f8.svg" -> "us"; empty for every image that is not a two-letter region flag.
std::string flag_code(const std::string& name) {
    if (name.size() != 15 || name.compare(11, 4, ".svg") != 0 || name[5] != '-') {
        return {};
    }
    std::string code;
    for (std::size_t at : {std::size_t{0}, std::size_t{6}}) {
        const std::string part = name.substr(at, 5);
        if (part.compare(0, 3, "1f1") != 0) {
            return {};
        }
        const int v = std::stoi(part.substr(3), nullptr, 16);
        if (v < 0xe6 || v > 0xff) {
            return {};
        }
        code.push_back(static_cast<char>('a' + (v - 0xe6)));
    }
    return code;
}

struct Options {
    std::string out;
    std::string function;
    std::map<std::string, std::string> files; // key -> contents as stored (before compression)
    std::vector<std::pair<std::string, std::string>> tamper;
    std::vector<std::pair<std::string, std::string>> blobs;
};

std::pair<std::string, std::string> split_pair(const std::string& arg) {
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
        throw std::runtime_error("expected NAME=VALUE: " + arg);
    }
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

void add_file(Options& o, const std::string& key, const std::string& contents) {
    if (!o.files.emplace(key, contents).second) {
        throw std::runtime_error("two files for key " + key);
    }
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            throw std::runtime_error("missing value after " + flag);
        }
        const std::string value = argv[++i];
        if (flag == "--out") {
            o.out = value;
        } else if (flag == "--function") {
            o.function = value;
        } else if (flag == "--dir") {
            std::vector<fs::path> found;
            for (const auto& e : fs::recursive_directory_iterator(value)) {
                if (e.is_regular_file() && e.path().filename().string().front() != '.') {
                    found.push_back(e.path());
                }
            }
            for (const fs::path& p : found) {
                std::string key(1, '/');
                key += fs::relative(p, value).generic_string();
                add_file(o, key, read_file(p));
            }
        } else if (flag == "--file") {
            const auto [key, path] = split_pair(value);
            add_file(o, key, read_file(path));
        } else if (flag == "--flags") {
            for (const auto& e : fs::directory_iterator(value)) {
                const std::string code = flag_code(e.path().filename().string());
                if (!code.empty()) {
                    add_file(o, "/flags/" + code + ".svg", read_file(e.path()));
                }
            }
        } else if (flag == "--tamper") {
            o.tamper.push_back(split_pair(value));
        } else if (flag == "--blob") {
            o.blobs.push_back(split_pair(value));
        } else {
            throw std::runtime_error("unknown option " + flag);
        }
    }
    if (o.out.empty() || (o.function.empty() && o.blobs.empty())) {
        throw std::runtime_error("--out and --function (or --blob) are required");
    }
    return o;
}

void write_blobs(std::ostream& out, const Options& o) {
    for (const auto& [name, path] : o.blobs) {
        const std::string data = read_file(path);
        out << "namespace {\nconstexpr char " << name << "_data[] =\n    " << c_string(data)
            << ";\n}\n";
        out << "std::span<const unsigned char> " << name << "() {\n"
            << "    return {reinterpret_cast<const unsigned char*>(" << name << "_data), "
            << data.size() << "};\n}\n\n";
    }
}

void write_table(std::ostream& out, Options& o) {
    std::map<std::string, std::vector<std::string>> page_hashes;
    std::vector<std::string> global_hashes;
    for (auto& [key, text] : o.files) {
        if (ends_with(key, ".html")) {
            text =
                with_module_preloads(html_line_ends(text), page_module_graph(key, text, o.files));
            for (const InlineScript& s : inline_scripts(text)) {
                page_hashes[key].push_back(script_hash(text.substr(s.begin, s.end - s.begin)));
            }
        } else if (ends_with(key, ".js")) {
            global_hashes.push_back(script_hash(crlf_to_lf(text)));
        }
    }
    // A page whose inline script differs by one blank, served with the original's hashes.
    for (const auto& [source, target] : o.tamper) {
        const auto found = o.files.find(source);
        if (found == o.files.end() || inline_scripts(found->second).empty()) {
            throw std::runtime_error("no inline script to change in " + source);
        }
        std::string text = found->second;
        text.insert(inline_scripts(text).front().begin, 1, ' ');
        add_file(o, target, text);
        page_hashes[target] = page_hashes[source];
    }

    std::vector<std::string_view> keys;
    for (const auto& [key, text] : o.files) {
        keys.push_back(key);
    }
    if (keys.empty()) {
        throw std::runtime_error("no page files");
    }
    const std::size_t buckets = (keys.size() + 4) / 5;
    std::optional<PagePerfectHash> phf;
    for (std::uint64_t seed = 0x6f73736976616e65ULL; !phf; ++seed) {
        phf = build_page_perfect_hash(keys, seed, buckets);
    }

    out << "namespace {\n\n";
    std::vector<std::size_t> key_in_slot(keys.size());
    std::size_t index = 0;
    std::size_t stored = 0;
    for (const auto& [key, text] : o.files) {
        const std::string packed = brotli(text);
        stored += packed.size();
        out << "// " << key << ": " << text.size() << " bytes\n";
        out << "constexpr char f" << index << "[] =\n    " << c_string(packed) << ";\n";
        key_in_slot[phf->slot_of_key[index]] = index;
        ++index;
    }
    out << "\nconstexpr PageEntry slots[] = {\n";
    for (std::size_t slot = 0; slot < keys.size(); ++slot) {
        const std::size_t k = key_in_slot[slot];
        out << "    {" << c_string(std::string(keys[k])) << ", {f" << k << ", sizeof f" << k
            << " - 1}},\n";
    }
    out << "};\n\nconstexpr std::uint32_t displacements[] = {";
    for (std::size_t b = 0; b < phf->displacements.size(); ++b) {
        out << (b % 8 == 0 ? "\n    " : " ") << phf->displacements[b] << "u,";
    }
    out << "\n};\n\n";
    if (!global_hashes.empty()) {
        out << "constexpr std::string_view global_hashes[] = {\n";
        for (const auto& h : global_hashes) {
            out << "    " << c_string(h) << ",\n";
        }
        out << "};\n";
    }
    std::size_t page = 0;
    for (const auto& [key, hashes] : page_hashes) {
        out << "constexpr std::string_view page_hashes_" << page++ << "[] = {\n";
        for (const auto& h : hashes) {
            out << "    " << c_string(h) << ",\n";
        }
        out << "};\n";
    }
    if (!page_hashes.empty()) {
        out << "constexpr PageScriptHashes pages[] = {\n";
        page = 0;
        for (const auto& [key, hashes] : page_hashes) {
            out << "    {" << c_string(key) << ", page_hashes_" << page++ << "},\n";
        }
        out << "};\n";
    }
    out << "\n} // namespace\n\n";
    out << "const PageFiles& " << o.function << "() {\n"
        << "    static constexpr PageFiles files{" << phf->seed << "ULL, slots, displacements, "
        << (global_hashes.empty() ? "{}" : "global_hashes") << ", "
        << (page_hashes.empty() ? "{}" : "pages") << "};\n    return files;\n}\n";
    std::cerr << "page_pack: " << keys.size() << " files, " << stored << " bytes stored\n";
}

} // namespace

int main(int argc, char** argv) {
    try {
        Options o = parse(argc, argv);
        std::ostringstream out;
        out << "// Generated at build time from the page files: do not edit.\n"
            << "#include \"page_files.hpp\"\n\n#include <cstdint>\n#include <span>\n#include "
               "<string_view>\n\n"
            << "namespace ossivane_gui {\n\n";
        write_blobs(out, o);
        if (!o.function.empty()) {
            write_table(out, o);
        }
        out << "\n} // namespace ossivane_gui\n";
        const std::string temp = o.out + ".tmp";
        {
            std::ofstream file(temp, std::ios::binary | std::ios::trunc);
            file << out.str();
            if (!file) {
                throw std::runtime_error("cannot write " + temp);
            }
        }
        fs::rename(temp, o.out);
    } catch (const std::exception& e) {
        std::cerr << "page_pack: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
