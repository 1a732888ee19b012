// The module as a VST3 host sees it before any framework is involved: the three exports, the
// class factory, the compatibility object, and the component and controller driven through
// their interfaces, reached through dlopen.

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/ustring.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

using namespace Steinberg;

// The interface through which a host asks for the list of replaced classes. Declared with
// external linkage: the implementation lives in the plug-in, invisible to the compiler here.
namespace Steinberg
{
    // The test calls getCompatibilityJSON through the vtable of the object the plug-in hands back,
    // so this declaration must place it as the first virtual method after FUnknown's, with the
    // same signature.
    class IPluginCompatibility : public FUnknown
    {
    public:
        virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;
    };
}

namespace
{
    // The shared object inside the bundle directory given at build time, in its x86_64 Linux
    // layout; SetUp opens it afresh for every test.
    const std::string libraryPath = std::string (OSTRAFEN_BUNDLE_PATH) + "/Contents/x86_64-linux/Ostrafen.so";

    using EntryFunction = bool (*) (void*);
    using ExitFunction = bool (*)();
    using FactoryFunction = IPluginFactory* (*) ();

    // Copies the first 16 bytes of a class id into an array, so that gtest can compare two ids
    // with EXPECT_EQ and print both on failure; the caller must pass at least 16 readable bytes.
    std::array<uint8_t, 16> bytes (const char* cid)
    {
        std::array<uint8_t, 16> result {};
        std::memcpy (result.data(), cid, 16);
        return result;
    }

    // Builds a 16-byte class id from the 8 given bytes followed by a fixed 8-character suffix, so
    // the three expected ids below differ only in their first half.
    std::array<uint8_t, 16> identifier (std::array<uint8_t, 8> words)
    {
        std::array<uint8_t, 16> result {};
        std::memcpy (result.data(), words.data(), 8);
        std::memcpy (result.data() + 8, "QUONOstf", 8);
        return result;
    }

    using Vst3Host::ChunkStream;
    using MemoryStream = Vst3Host::SaveStream;

    // Each test gets the module freshly opened and entered once before its body, and exited once
    // and closed after it; the fixture's pointers carry the three exports into the tests.
    class ModuleFactory : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // RTLD_NOW resolves every symbol at load time, so an unresolved reference fails here
            // rather than midway through a test; RTLD_LOCAL keeps the module's symbols out of the
            // global namespace.
            handle = dlopen (libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
            // A fatal assertion in SetUp only returns from SetUp; gtest skips the test body but
            // still runs TearDown, which is why TearDown checks each pointer before using it.
            ASSERT_NE (handle, nullptr) << dlerror();
            entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry"));
            exitModule = reinterpret_cast<ExitFunction> (dlsym (handle, "ModuleExit"));
            getFactory = reinterpret_cast<FactoryFunction> (dlsym (handle, "GetPluginFactory"));
            // All three exports must be found before entry is called; when exit is missing,
            // exitModule stays null and TearDown skips it.
            ASSERT_TRUE (entry != nullptr && exitModule != nullptr && getFactory != nullptr);
            // The library handle is passed to ModuleEntry as its context argument.
            ASSERT_TRUE (entry (handle));
        }

        void TearDown() override
        {
            if (exitModule != nullptr)
            {
                EXPECT_TRUE (exitModule());
            }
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

// SetUp has already entered once, so this entry nests; the exit that follows must undo only that
// level, leaving the module usable and its factory still reporting three classes. TearDown's exit
// then balances SetUp's entry.
TEST_F (ModuleFactory, nestedEntriesAndExitsAllSucceedAndKeepTheModuleUsable)
{
    EXPECT_TRUE (entry (handle));
    EXPECT_TRUE (exitModule());
    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    EXPECT_EQ (factory->countClasses(), 3);
    factory->release();
}

// Two calls must hand out two distinct factory objects, so each caller can release its own without
// ending the other's.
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

    // The same factory must answer for the version-2 and version-3 interfaces; queryInterface adds
    // a reference to each, which is released at the end together with both factories.
    IPluginFactory2* factory2 = nullptr;
    IPluginFactory3* factory3 = nullptr;
    ASSERT_EQ (first->queryInterface (IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)), kResultOk);
    ASSERT_EQ (first->queryInterface (IPluginFactory3::iid, reinterpret_cast<void**> (&factory3)), kResultOk);

    // For each index, the plain, version-2 and Unicode class infos must agree on the id. Only the
    // first two classes, the component and the controller, carry the reverb subcategory; the
    // compatibility class has none.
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
        // Only the first UTF-16 unit of the wide name is checked, enough to show the name was
        // filled in and not left zeroed.
        EXPECT_EQ (infoW.name[0], u'O');
    }

    // An index one past the last class and a negative index must both be refused.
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

    // The interface id is given inline to match the local declaration above; the object
    // createInstance returns under this id is then used through that declaration.
    const TUID compatibilityInterface = INLINE_UID (0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);
    const auto classId = identifier ({ 0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D });

    void* object = nullptr;
    // The 16 raw id bytes are passed where the factory takes an FIDString; they are not
    // NUL-terminated text.
    ASSERT_EQ (factory->createInstance (reinterpret_cast<FIDString> (classId.data()), compatibilityInterface, &object), kResultOk);
    ASSERT_NE (object, nullptr);
    auto* compatibility = static_cast<IPluginCompatibility*> (object);

    MemoryStream stream;
    EXPECT_EQ (compatibility->getCompatibilityJSON (&stream), kResultOk);
    // The stream must hold exactly an empty JSON array, so no classes are listed as replaced.
    EXPECT_EQ (stream.data, "[]");
    compatibility->release();
    factory->release();
}

namespace
{
    // The component and the controller created through the factory and connected as a host
    // connects them.
    class HostedComponent : public ModuleFactory
    {
    protected:
        // Component and controller are created from class indices 0 and 1, in the order the
        // factory test fixes, initialised without a host context, then joined through their
        // connection points in both directions.
        void SetUp() override
        {
            ModuleFactory::SetUp();
            // A fatal failure in the base SetUp returned only from it; stopping here keeps the
            // steps below from calling through a null factory pointer.
            if (HasFatalFailure())
                return;
            factory = getFactory();
            ASSERT_NE (factory, nullptr);

            PClassInfo componentInfo {}, controllerInfo {};
            ASSERT_EQ (factory->getClassInfo (0, &componentInfo), kResultOk);
            ASSERT_EQ (factory->getClassInfo (1, &controllerInfo), kResultOk);
            ASSERT_EQ (factory->createInstance (componentInfo.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component)), kResultOk);
            ASSERT_EQ (factory->createInstance (controllerInfo.cid, Vst::IEditController::iid, reinterpret_cast<void**> (&controller)),
                       kResultOk);
            ASSERT_EQ (component->initialize (nullptr), kResultOk);
            ASSERT_EQ (controller->initialize (nullptr), kResultOk);

            ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentConnection)), kResultOk);
            ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerConnection)),
                       kResultOk);
            componentConnection->connect (controllerConnection);
            controllerConnection->connect (componentConnection);
        }

        void TearDown() override
        {
            // Everything created in SetUp is handed to Vst3Host::tearDown first; the base TearDown
            // must run after it, because exiting and closing the module would unload the code
            // these objects run on.
            Vst3Host::tearDown (componentConnection, controllerConnection, controller, component, factory);
            ModuleFactory::TearDown();
        }

        std::string savedChunk()
        {
            // The component's whole saved chunk, as a host stores it in a project.
            MemoryStream stream;
            EXPECT_EQ (component->getState (&stream), kResultOk);
            return stream.data;
        }

        // Delivers the chunk as a host does: the component's and the controller's stream each
        // hand over at most pieceBytes per read, and answer for ISizeableStream when sizeable.
        tresult restore (const std::string& chunk, int pieceBytes = INT_MAX, bool sizeable = false)
        {
            // Each side gets its own stream over the same bytes, since reading consumes a stream.
            // Only the component's result is returned; the controller's is not checked.
            ChunkStream stream (chunk, pieceBytes, sizeable);
            const auto result = component->setState (&stream);
            ChunkStream again (chunk, pieceBytes, sizeable);
            controller->setComponentState (&again);
            return result;
        }

        // Every parameter's normalised value as the controller reports it.
        std::vector<double> parameterValues()
        {
            // Values are listed in parameter index order, so two lists compare equal only if every
            // parameter kept its value.
            std::vector<double> values;
            for (int32 i = 0; i < controller->getParameterCount(); ++i)
            {
                Vst::ParameterInfo info {};
                EXPECT_EQ (controller->getParameterInfo (i, info), kResultOk);
                values.push_back (controller->getParamNormalized (info.id));
            }
            return values;
        }

        // Finds a parameter by its UTF-16 title. With no match it records a failure and returns
        // -1, which no normalised value can equal, so the caller's comparison fails as well.
        double parameterValue (const std::u16string& title)
        {
            for (int32 i = 0; i < controller->getParameterCount(); ++i)
            {
                Vst::ParameterInfo info {};
                if (controller->getParameterInfo (i, info) == kResultOk
                    && std::u16string (reinterpret_cast<const char16_t*> (info.title)) == title)
                    return controller->getParamNormalized (info.id);
            }
            ADD_FAILURE() << "no such parameter";
            return -1.0;
        }

        IPluginFactory* factory = nullptr;
        Vst::IComponent* component = nullptr;
        Vst::IEditController* controller = nullptr;
        Vst::IConnectionPoint* componentConnection = nullptr;
        Vst::IConnectionPoint* controllerConnection = nullptr;
    };

    // The processor's part of a saved component chunk: magic, text length, text, NUL.
    size_t stateBytes (const std::string& chunk)
    {
        // The text length is the 32-bit word after the 4-byte magic, read in host byte order. For
        // example, a 100-byte text gives 8 + 100 + 1 = 109 bytes before the rest of the chunk.
        uint32_t textLength = 0;
        std::memcpy (&textLength, chunk.data() + 4, 4);
        return 8 + textLength + 1;
    }

    // The saved chunk with its processor part replaced by one holding these parameter values.
    std::string withValues (const std::string& saved, const char* decay, const char* irIndex)
    {
        // Only decay and IR index are written. The processor part is rebuilt with its magic and a
        // fresh length, and everything after the saved processor part is appended unchanged. With
        // irIndex 4, the tests expect IR Index to read 0.6 once restored.
        const std::string xml = std::string ("<OstrafenParams><PARAM id=\"decayState\" value=\"") + decay
                                + "\"/><PARAM id=\"irIndexState\" value=\"" + irIndex + "\"/></OstrafenParams>";
        std::string chunk (8, '\0');
        // The length counts the XML without its terminating NUL, which is appended separately
        // below.
        const uint32_t magic = 0x21324356, length = (uint32_t) xml.size();
        std::memcpy (chunk.data(), &magic, 4);
        std::memcpy (chunk.data() + 4, &length, 4);
        return chunk + xml + '\0' + saved.substr (stateBytes (saved));
    }

    void putInt64 (std::string& chunk, size_t offset, uint64_t value)
    {
        // Writes 8 bytes in host byte order; offset + 8 must stay within the chunk.
        std::memcpy (chunk.data() + offset, &value, 8);
    }

    // A saved chunk ends with this 15-character marker, and the 8 bytes just before it are treated
    // as a size field.
    constexpr size_t identifierBytes = 15;  // "JUCEPrivateData"
    size_t sizeFieldOffset (const std::string& chunk)
    {
        // For example, a 500-byte chunk puts the size field at 500 - 15 - 8 = 477.
        return chunk.size() - identifierBytes - 8;
    }

    struct DamagedChunkCase
    {
        const char* name;
        std::function<void (std::string&)> damage;
    };

    // Lets gtest label each case by its name instead of dumping the struct's bytes.
    void PrintTo (const DamagedChunkCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    // The same refusal test runs once for each damage case listed below.
    class ComponentRefusesChunk : public HostedComponent, public testing::WithParamInterface<DamagedChunkCase>
    {};
}

TEST_F (HostedComponent, answersForEachOfItsInterfacesWithTheSameObject)
{
    Vst::IAudioProcessor* processor = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)), kResultOk);
    // For each interface, asking the processor and asking the component must yield the same
    // pointer, so both are faces of one object.
    for (const auto* iid : { Vst::IComponent::iid.toTUID(), Vst::IUnitInfo::iid.toTUID(), Vst::IConnectionPoint::iid.toTUID() })
    {
        FUnknown* viaProcessor = nullptr;
        FUnknown* viaComponent = nullptr;
        ASSERT_EQ (processor->queryInterface (iid, reinterpret_cast<void**> (&viaProcessor)), kResultOk);
        ASSERT_EQ (component->queryInterface (iid, reinterpret_cast<void**> (&viaComponent)), kResultOk);
        EXPECT_EQ (viaProcessor, viaComponent);
        viaProcessor->release();
        viaComponent->release();
    }
    processor->release();
}

TEST_F (HostedComponent, namesItsOneProgramDefaultInTheProgramList)
{
    Vst::IUnitInfo* units[2] = {};
    ASSERT_EQ (component->queryInterface (Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units[0])), kResultOk);
    ASSERT_EQ (controller->queryInterface (Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units[1])), kResultOk);

    // Component and controller must each report one program list holding one program named
    // Default; each loop pass releases the reference its queryInterface added.
    for (auto* unitInfo : units)
    {
        ASSERT_EQ (unitInfo->getProgramListCount(), 1);
        Vst::ProgramListInfo list {};
        ASSERT_EQ (unitInfo->getProgramListInfo (0, list), kResultOk);
        ASSERT_EQ (list.programCount, 1);

        Vst::String128 name {};
        ASSERT_EQ (unitInfo->getProgramName (list.id, 0, name), kResultOk);
        EXPECT_EQ (std::u16string (reinterpret_cast<const char16_t*> (name)), u"Default");
        unitInfo->release();
    }
}

TEST_F (HostedComponent, restoresAChunkWithItsWrapperDataAndOneWithout)
{
    const auto saved = savedChunk();
    // The chunk must be longer than its processor part plus the marker, so there is trailing data
    // to keep in one pass and drop in the other.
    ASSERT_GT (saved.size(), stateBytes (saved) + identifierBytes);
    EXPECT_EQ (saved.substr (saved.size() - identifierBytes), "JUCEPrivateData");

    const auto changed = withValues (saved, "0.25", "4");
    for (const auto& chunk : { changed, changed.substr (0, stateBytes (changed)) })
    {
        // Each pass first restores the saved defaults, so the changed values can come only from
        // the chunk under test: whole, then cut to its processor part.
        ASSERT_EQ (restore (saved), kResultOk);
        EXPECT_DOUBLE_EQ (parameterValue (u"Decay"), 1.0);
        ASSERT_EQ (restore (chunk), kResultOk);
        EXPECT_NEAR (parameterValue (u"Decay"), 0.25, 1e-6);
        EXPECT_NEAR (parameterValue (u"IR Index"), 0.6, 1e-6);
    }
}

// Hosts hand a chunk over in reads of their own size, some far shorter than asked for; the
// component reads on until the stream ends, whatever the piece, sized stream or not.
TEST_F (HostedComponent, restoresAChunkDeliveredInShortReads)
{
    const auto saved = savedChunk();
    const auto changed = withValues (saved, "0.25", "4");
    // Pieces of 1, 7, 100 and all but one byte force the reader to loop over several reads, with
    // and without a sizeable stream.
    for (const int piece : { 1, 7, 100, (int) changed.size() - 1 })
        for (const bool sizeable : { false, true })
        {
            // Each run starts from the saved defaults, so a run cannot pass on values left over
            // from the previous one.
            ASSERT_EQ (restore (saved), kResultOk);
            ASSERT_DOUBLE_EQ (parameterValue (u"Decay"), 1.0);
            EXPECT_EQ (restore (changed, piece, sizeable), kResultOk) << piece << " bytes per read, sizeable " << sizeable;
            EXPECT_NEAR (parameterValue (u"Decay"), 0.25, 1e-6) << piece << " bytes per read, sizeable " << sizeable;
            EXPECT_NEAR (parameterValue (u"IR Index"), 0.6, 1e-6) << piece << " bytes per read, sizeable " << sizeable;
        }
}

TEST_P (ComponentRefusesChunk, andChangesNothing)
{
    // The valid restore sets known values (0.25, 4) first. The damaged chunk carries different
    // ones (0.5, 2), so any partial application would show in the saved chunk or in the parameter
    // values.
    const auto saved = savedChunk();
    auto changed = withValues (saved, "0.25", "4");
    ASSERT_EQ (restore (changed), kResultOk);
    const auto before = savedChunk();
    const auto valuesBefore = parameterValues();

    auto damaged = withValues (saved, "0.5", "2");
    GetParam().damage (damaged);
    // A damaged chunk must be refused with kResultFalse, not with an error code or with success.
    EXPECT_EQ (restore (damaged), kResultFalse);
    EXPECT_EQ (savedChunk(), before);
    EXPECT_EQ (parameterValues(), valuesBefore);
}

INSTANTIATE_TEST_SUITE_P (
    WrapperData, ComponentRefusesChunk,
    testing::Values (
        // The framework trusted this field and read far outside the chunk.
        DamagedChunkCase { "sizeFieldHuge", [] (std::string& c) { putInt64 (c, sizeFieldOffset (c), ~0ull); } },
        DamagedChunkCase { "sizeFieldPastTheStart", [] (std::string& c) { putInt64 (c, sizeFieldOffset (c), c.size()); } },
        DamagedChunkCase { "sizeFieldOneTooLarge",
                           [] (std::string& c)
                           {
                               // Reads the size field as stored and writes it back one larger.
                               uint64_t size = 0;
                               std::memcpy (&size, c.data() + sizeFieldOffset (c), 8);
                               putInt64 (c, sizeFieldOffset (c), size + 1);
                           } },
        DamagedChunkCase { "zeroFieldNotZero", [] (std::string& c) { c[stateBytes (c)] = 1; } },
        DamagedChunkCase { "wrapperTreeWithChildren", [] (std::string& c) { c[sizeFieldOffset (c) - 1] = 1; } },
        DamagedChunkCase { "wrapperTreeClaimingManyProperties",
                           [] (std::string& c)
                           {
                               // Two bytes are overwritten at fixed distances past the processor
                               // part and the 8-byte field that follows it.
                               c[stateBytes (c) + 8 + 16] = 4;
                               c[stateBytes (c) + 8 + 17] = 0x7f;
                           } },
        DamagedChunkCase { "wrapperTreeOfAnotherType", [] (std::string& c) { c[stateBytes (c) + 8] = 'X'; } },
        DamagedChunkCase { "wrapperValueAnArray",
                           [] (std::string& c)
                           {
                               const auto marker = c.find ("Bypass") + 7 + 2;  // name, NUL, the value's size
                               c[marker] = 7;
                           } },
        DamagedChunkCase { "processorPartNotXml", [] (std::string& c) { c[8] = '{'; } },
        DamagedChunkCase { "overTheSizeLimit", [] (std::string& c) { c.insert (stateBytes (c) - 18, std::string (70000, ' ')); } }),
    [] (const testing::TestParamInfo<DamagedChunkCase>& caseInfo) { return std::string (caseInfo.param.name); });
