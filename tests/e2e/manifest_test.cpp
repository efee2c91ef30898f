// The programs' manifests as the system's loader reads them from the built
// files: every system from Vista to 11 and the run level, for both;
// Tarnivel.exe's system dpi awareness and common controls besides.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "namedcases.h"

namespace {

std::wstring programPath(const wchar_t *file)
{
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L'\\') + 1) + file;
}

// The activation context of one program's manifest (resource 1).
class ProgramManifest {
public:
    explicit ProgramManifest(const wchar_t *file)
    {
        std::wstring path = programPath(file);
        ACTCTXW request = {};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = path.c_str();
        request.lpResourceName = MAKEINTRESOURCEW(1);
        context = CreateActCtxW(&request);
        error = context == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    ~ProgramManifest()
    {
        if (context != INVALID_HANDLE_VALUE)
            ReleaseActCtx(context);
    }
    // One of the manifest's window settings, or "(none)".
    std::wstring setting(const wchar_t *name)
    {
        wchar_t value[64] = {};
        SIZE_T size = 0;
        if (!QueryActCtxSettingsW(0, context, NULL, name, value, 64, &size))
            return L"(none)";
        return value;
    }
    std::vector<BYTE> query(ULONG infoClass)
    {
        std::vector<BYTE> buffer(4096);
        SIZE_T size = 0;
        if (!QueryActCtxW(0, context, NULL, infoClass, buffer.data(), buffer.size(), &size))
            return {};
        buffer.resize(size);
        return buffer;
    }
    HANDLE context = INVALID_HANDLE_VALUE;
    DWORD error = 0;
};

class Manifest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(manifest.context, INVALID_HANDLE_VALUE) << "error " << manifest.error; }
    std::wstring setting(const wchar_t *name) { return manifest.setting(name); }
    ProgramManifest manifest{L"Tarnivel.exe"};
};

TEST_F(Manifest, AsksForSystemDpiAwareness)
{
    EXPECT_EQ(setting(L"dpiAware"), L"true");
    // Not per monitor: the window scales once, at creation.
    EXPECT_EQ(setting(L"dpiAwareness"), L"(none)");
}

struct ProgramCase {
    const char *name;
    const wchar_t *file;
    DWORD assemblies;
};

const ProgramCase programs[] = {
    {"Tarnivel", L"Tarnivel.exe", 2},
    {"Pindle", L"pindle.exe", 1},
};

PRINTS_CASE_NAME(ProgramCase)

class EachManifest : public testing::TestWithParam<ProgramCase> {
protected:
    void SetUp() override { ASSERT_NE(manifest.context, INVALID_HANDLE_VALUE) << "error " << manifest.error; }
    ProgramManifest manifest{GetParam().file};
};

TEST_P(EachManifest, NamesEverySystemFromVistaTo11)
{
    static const GUID expected[] = {
        {0xe2011457, 0x1546, 0x43c5, {0xa5, 0xfe, 0x00, 0x8d, 0xee, 0xe3, 0xd3, 0xf0}},  // Vista
        {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}},  // 7
        {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}},  // 8
        {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}},  // 8.1
        {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}},  // 10 and 11
    };
    std::vector<BYTE> info = manifest.query(CompatibilityInformationInActivationContext);
    ASSERT_GE(info.size(), sizeof(DWORD));
    DWORD count;
    memcpy(&count, info.data(), sizeof count);
    ASSERT_EQ(count, 5u);
    // Newer systems add a 64-bit MaxVersionTested to each element (and align
    // the list to 8); take the layout from the size returned.
    size_t offset = sizeof(DWORD), stride = sizeof(COMPATIBILITY_CONTEXT_ELEMENT);
    if (info.size() == 8 + count * 32) {
        offset = 8;
        stride = 32;
    }
    ASSERT_EQ(info.size(), offset + count * stride);
    for (DWORD i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        COMPATIBILITY_CONTEXT_ELEMENT element;
        memcpy(&element, info.data() + offset + i * stride, sizeof element);
        EXPECT_EQ(element.Type, ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS);
        EXPECT_TRUE(IsEqualGUID(element.Id, expected[i]));
    }
}

TEST_P(EachManifest, RunsAsInvokerWithItsAssemblies)
{
    std::vector<BYTE> info = manifest.query(RunlevelInformationInActivationContext);
    ASSERT_EQ(info.size(), sizeof(ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION));
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level;
    memcpy(&level, info.data(), sizeof level);
    EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(level.UiAccess, 0u);
    // The program itself, and for Tarnivel.exe the common controls.
    info = manifest.query(ActivationContextDetailedInformation);
    ASSERT_GE(info.size(), sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION));
    ACTIVATION_CONTEXT_DETAILED_INFORMATION detail;
    memcpy(&detail, info.data(), sizeof detail);
    EXPECT_EQ(detail.ulAssemblyCount, GetParam().assemblies);
}

INSTANTIATE_TEST_SUITE_P(Shipped, EachManifest, testing::ValuesIn(programs), CaseName());

}  // namespace
