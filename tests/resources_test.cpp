// What Windows reads from velmora.exe itself: the version that Explorer's
// Properties page shows, the icon of Explorer, the taskbar and the window,
// and the manifest. Run under Wine, with the program's path as argument.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Set by main from the command line before any test runs.
std::string programPath;

// Each byte becomes one wide character, so the path is taken as ASCII.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string narrow(const wchar_t* s)
{
    std::string out;
    for (; *s != L'\0'; ++s) {
        out.push_back(*s < 128 ? static_cast<char>(*s) : '?');
    }
    return out;
}

class VersionResource : public testing::Test {
protected:
    void SetUp() override
    {
        const std::wstring path = wide(programPath);
        DWORD ignored = 0;
        // A size of 0 means there is no version block; the ASSERT then ends the test before block_
        // is used.
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_NE(size, 0U) << programPath << " has no version resource";
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block_.data()));
    }

    // A value of the US English, Unicode string table, as Explorer shows it.
    std::string text(const std::string& name)
    {
        void* value = nullptr;
        UINT length = 0;
        const std::wstring key = L"\\StringFileInfo\\040904B0\\" + wide(name);
        // A missing or empty value reads as "(none)", so a failure shows that word next to the
        // expected text.
        if (VerQueryValueW(block_.data(), key.c_str(), &value, &length) == 0 || length == 0) {
            return "(none)";
        }
        return narrow(static_cast<const wchar_t*>(value));
    }

    std::vector<unsigned char> block_;
};

TEST_F(VersionResource, NumbersAreTheProjectsVersion)
{
    void* value = nullptr;
    UINT length = 0;
    // The root path yields the fixed, numeric part of the block.
    ASSERT_NE(VerQueryValueW(block_.data(), L"\\", &value, &length), 0);
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    // This signature marks the structure as a valid VS_FIXEDFILEINFO.
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
    // Major and minor fill the two halves of the high word, patch the top half of the low word
    // with the fourth part zero: a version 1.2.3 would give 0x00010002 and 0x00030000.
    const DWORD high = (VELMORA_VERSION_MAJOR << 16U) | VELMORA_VERSION_MINOR;
    const DWORD low = static_cast<DWORD>(VELMORA_VERSION_PATCH) << 16U;
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(VersionResource, StringsNameTheProductAndItsVersion)
{
    const struct {
        const char* name;
        std::string value;
    } cases[] = {
        {"ProductName", "Velmora"},
        {"ProductVersion", VELMORA_VERSION},
        {"FileVersion", VELMORA_VERSION},
        {"CompanyName", "Velmora developers"},
        {"FileDescription", "Velmora: a spinning cloud of coloured points"},
        {"LegalCopyright", "Copyright (c) 2026 The velmora developers"},
        {"OriginalFilename", "velmora.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(c.name), c.value) << c.name;
    }
}

class ProgramResources : public testing::Test {
protected:
    void SetUp() override
    {
        // Opened as a data file and image resource, the program's code is never run; only its
        // resources are read.
        module_ = LoadLibraryExW(wide(programPath).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << "cannot open " << programPath;
    }
    void TearDown() override
    {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }

    // A resource's bytes, empty if there is none.
    std::string resource(const wchar_t* name, const wchar_t* type)
    {
        HRSRC found = FindResourceW(module_, name, type);
        if (found == nullptr) {
            return {};
        }
        // The bytes are copied into the returned string, so they stay valid after FreeLibrary in
        // TearDown.
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module_, found)));
        return std::string(bytes, SizeofResource(module_, found));
    }

    HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
// Packed to 2 so an entry is 14 bytes, as stored in a group icon resource; natural alignment would
// pad it to 16 and shift every following entry.
struct IconDirectoryEntry {
    BYTE width;  // 0 for 256
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitsPerPixel;
    DWORD bytes;
    // The id of the single icon image resource this entry points to.
    WORD id;
};
#pragma pack(pop)

TEST_F(ProgramResources, ToolkitIconHoldsEverySizeInFullColour)
{
    const std::string group = resource(L"GLUT_ICON", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    // The group starts with a 6-byte header whose last two bytes hold the entry count.
    ASSERT_GE(group.size(), 6U) << "no icon group GLUT_ICON";
    // Little-endian: bytes 07 00 give 7 entries, so the group must be exactly 6 + 7 × 14 = 104
    // bytes.
    const auto count =
        static_cast<std::size_t>(static_cast<unsigned char>(group[4]) | (static_cast<unsigned char>(group[5]) << 8U));
    ASSERT_EQ(group.size(), 6 + count * sizeof(IconDirectoryEntry));
    std::vector<int> sizes;
    for (std::size_t i = 0; i < count; ++i) {
        IconDirectoryEntry entry{};
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        // A width byte of 0 stands for 256, the one size that does not fit in a byte.
        sizes.push_back(entry.width == 0 ? 256 : entry.width);
        EXPECT_EQ(entry.width, entry.height);
        EXPECT_EQ(entry.bitsPerPixel, 32) << "the " << sizes.back() << " px icon";
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
    // What the toolkit asks for when it registers its window class.
    EXPECT_NE(LoadIconW(module_, L"GLUT_ICON"), nullptr) << "LoadIcon cannot load GLUT_ICON";
}

TEST_F(ProgramResources, ManifestAsksForTheUsersRightsAndSharpPixels)
{
    // Resource id 1 of type 24 is the manifest Windows reads when it starts an executable.
    const std::string manifest = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_FALSE(manifest.empty()) << "no application manifest";
    // Each piece is matched as plain text anywhere in the XML; the assembly version is the
    // project's version with a fourth part of 0.
    for (const char* wanted : {"level=\"asInvoker\"", "PerMonitorV2", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                               "version=\"" VELMORA_VERSION ".0\""}) {
        EXPECT_NE(manifest.find(wanted), std::string::npos) << "expected " << wanted << " in\n" << manifest;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest takes its own flags out of argv first, so exactly one argument, the program's
    // path, must remain.
    if (argc != 2) {
        std::fprintf(stderr, "usage: resources_test PATH-TO-velmora.exe\n");
        // 2 marks a usage error, apart from the result RUN_ALL_TESTS reports.
        return 2;
    }
    programPath = argv[1];
    return RUN_ALL_TESTS();
}
