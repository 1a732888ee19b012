// The module as a VST3 host sees it before any framework is involved: the three exports, the
// class factory and the compatibility object, reached through dlopen.

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string>

using namespace Steinberg;

// The interface through which a host asks for the list of replaced classes. Declared with
// external linkage: the implementation lives in the plug-in, invisible to the compiler here.
namespace Steinberg
{
    class IPluginCompatibility : public FUnknown
    {
    public:
        virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;
    };
}

namespace
{
    const std::string libraryPath = std::string (OSTRAFEN_BUNDLE_PATH) + "/Contents/x86_64-linux/Ostrafen.so";

    using EntryFunction = bool (*) (void*);
    using ExitFunction = bool (*)();
    using FactoryFunction = IPluginFactory* (*)();

    std::array<uint8_t, 16> bytes (const char* cid)
    {
        std::array<uint8_t, 16> result {};
        std::memcpy (result.data(), cid, 16);
        return result;
    }

    std::array<uint8_t, 16> identifier (std::array<uint8_t, 8> words)
    {
        std::array<uint8_t, 16> result {};
        std::memcpy (result.data(), words.data(), 8);
        std::memcpy (result.data() + 8, "QUONOstf", 8);
        return result;
    }

    // A growable memory stream for the compatibility query.
    class MemoryStream : public IBStream
    {
    public:
        std::string data;
        tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
        tresult PLUGIN_API read (void*, int32, int32* numBytesRead) override { if (numBytesRead) *numBytesRead = 0; return kResultFalse; }
        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            data.append (static_cast<const char*> (buffer), (size_t) numBytes);
            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;
            return kResultOk;
        }
        tresult PLUGIN_API seek (int64, int32, int64*) override { return kNotImplemented; }
        tresult PLUGIN_API tell (int64* pos) override { *pos = (int64) data.size(); return kResultOk; }
    };

    class ModuleFactory : public testing::Test
    {
    protected:
        void SetUp() override
        {
            handle = dlopen (libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE (handle, nullptr) << dlerror();
            entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry"));
            exitModule = reinterpret_cast<ExitFunction> (dlsym (handle, "ModuleExit"));
            getFactory = reinterpret_cast<FactoryFunction> (dlsym (handle, "GetPluginFactory"));
            ASSERT_TRUE (entry != nullptr && exitModule != nullptr && getFactory != nullptr);
            ASSERT_TRUE (entry (handle));
        }

        void TearDown() override
        {
            if (exitModule != nullptr)
                EXPECT_TRUE (exitModule());
            if (handle != nullptr)
                dlclose (handle);
        }

        void* handle = nullptr;
        EntryFunction entry = nullptr;
        ExitFunction exitModule = nullptr;
        FactoryFunction getFactory = nullptr;
    };
}

TEST_F (ModuleFactory, exportsOnlyTheThreeEntryPoints)
{
    EXPECT_EQ (dlsym (handle, "juceGetPluginFactory"), nullptr);
    EXPECT_EQ (dlsym (handle, "createPluginFilter"), nullptr);
}

TEST_F (ModuleFactory, nestedEntriesAndExitsAllSucceedAndKeepTheModuleUsable)
{
    EXPECT_TRUE (entry (handle));
    EXPECT_TRUE (exitModule());
    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    EXPECT_EQ (factory->countClasses(), 3);
    factory->release();
}

TEST_F (ModuleFactory, everyCallYieldsADistinctFactoryWithThreeClassesInOrder)
{
    auto* first = getFactory();
    auto* second = getFactory();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (first, second);

    PFactoryInfo info {};
    ASSERT_EQ (first->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "quon devices");
    EXPECT_EQ (info.flags, 16);
    EXPECT_GT (std::strlen (info.url), 0u);
    EXPECT_GT (std::strlen (info.email), 0u);

    ASSERT_EQ (first->countClasses(), 3);
    const char* categories[] = { "Audio Module Class", "Component Controller Class", "Plugin Compatibility Class" };
    const auto expectedIds = std::array { identifier ({ 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB }),
                                          identifier ({ 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD }),
                                          identifier ({ 0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D }) };

    IPluginFactory2* factory2 = nullptr;
    IPluginFactory3* factory3 = nullptr;
    ASSERT_EQ (first->queryInterface (IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)), kResultOk);
    ASSERT_EQ (first->queryInterface (IPluginFactory3::iid, reinterpret_cast<void**> (&factory3)), kResultOk);

    for (int32 i = 0; i < 3; ++i)
    {
        PClassInfo2 info2 {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info2), kResultOk);
        EXPECT_EQ (bytes (info2.cid), expectedIds[(size_t) i]) << i;
        EXPECT_STREQ (info2.category, categories[i]);
        EXPECT_STREQ (info2.name, "Ostrafen");
        EXPECT_STREQ (info2.vendor, "quon devices");
        EXPECT_STREQ (info2.version, "1.0.0");
        EXPECT_STREQ (info2.sdkVersion, "VST 3.7.11");
        EXPECT_STREQ (info2.subCategories, i < 2 ? "Fx|Reverb" : "");
        EXPECT_EQ (info2.classFlags, 0u);
        EXPECT_EQ (info2.cardinality, PClassInfo::kManyInstances);

        PClassInfo info1 {};
        ASSERT_EQ (first->getClassInfo (i, &info1), kResultOk);
        EXPECT_EQ (bytes (info1.cid), expectedIds[(size_t) i]);

        PClassInfoW infoW {};
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &infoW), kResultOk);
        EXPECT_EQ (bytes (infoW.cid), expectedIds[(size_t) i]);
        EXPECT_EQ (infoW.name[0], u'O');
    }

    PClassInfo outOfRange {};
    EXPECT_NE (first->getClassInfo (3, &outOfRange), kResultOk);
    EXPECT_NE (first->getClassInfo (-1, &outOfRange), kResultOk);

    factory2->release();
    factory3->release();
    first->release();
    second->release();
}

TEST_F (ModuleFactory, compatibilityQueryAnswersAnEmptyJsonList)
{
    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    const TUID compatibilityInterface = INLINE_UID (0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);
    const auto classId = identifier ({ 0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D });

    void* object = nullptr;
    ASSERT_EQ (factory->createInstance (reinterpret_cast<FIDString> (classId.data()), compatibilityInterface, &object), kResultOk);
    ASSERT_NE (object, nullptr);
    auto* compatibility = static_cast<IPluginCompatibility*> (object);

    MemoryStream stream;
    EXPECT_EQ (compatibility->getCompatibilityJSON (&stream), kResultOk);
    EXPECT_EQ (stream.data, "[]");
    compatibility->release();
    factory->release();
}
