// A private folder per test holding the source image and the destination,
// so a test can prove what was written where: the image afterwards, and
// every path that appeared outside the destination.
#pragma once

#include "fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kalvero::test {

class Sandbox {
public:
    Sandbox() {
        m_root = NewTempFolder("kalvero-damaged");
    }
    ~Sandbox() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& Root() const { return m_root; }
    std::string Path(const std::string& relative) const { return m_root + "/" + relative; }

    std::string Write(const std::string& relative, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(Path(relative), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return Path(relative);
    }
    std::string Folder(const std::string& relative) const {
        std::filesystem::create_directories(Path(relative));
        return Path(relative);
    }
    std::vector<std::uint8_t> Read(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Names of the entries directly in `relative`, sorted.
    std::vector<std::string> List(const std::string& relative) const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Path(relative)))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Every path in the sandbox that is neither `dest` nor inside it, sorted.
    std::vector<std::string> FilesOutside(const std::string& dest) const {
        std::vector<std::string> out;
        const std::filesystem::path root(m_root);
        for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
            std::string rel = std::filesystem::relative(it->path(), root).string();
            if (rel == dest) {
                it.disable_recursion_pending();
                continue;
            }
            out.push_back(rel);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::string m_root;
};

}  // namespace kalvero::test
