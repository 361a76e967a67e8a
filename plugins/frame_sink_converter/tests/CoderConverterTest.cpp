/*
 * Loads the converter plug-in with dlopen and checks, through IConverter, how it turns a
 * four-entry property list into a video::DataBuffer, how it copies or passes on single properties,
 * and which text each refusal carries. The fixture gives every test its own converter, released
 * through destroy(). Frame builds a valid list whose entries point at its own members; tests spoil
 * it before converting. A successful conversion moves the data array out of the Frame's property
 * into the buffer, so Frame notes the raw address beforehand. The last tests pin what separately
 * built binaries rely on: member offsets, vtable slots and the library's signature.
 */
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "PropertySamples.h"
#include "asyncioplugin/interfaces/ContractFailure.h"
#include "asyncioplugin/kit/device/DeviceProperties.h"
#include "asyncioplugin/kit/device/TPointerProperty.h"
#include "video/DataBuffer.h"
#include "vy/testing/SignedLibrary.h"
#include "writer/CoderConverter.h"

namespace writer::test {
namespace {

using asyncioplugin::interfaces::ContractFailure;
using asyncioplugin::interfaces::IDataBuffer;
using asyncioplugin::interfaces::IPropertyInfo;
using asyncioplugin::interfaces::converter::IConverter;
using asyncioplugin::kit::device::TPointerProperty;
using asyncioplugin::kit::device::TScalarProperty;
using asyncioplugin::kit::device::TVectorProperty;
using asyncioplugin::kit::device::test::samples;
using asyncioplugin::kit::device::test::ValueTypes;
using asyncioplugin::kit::device::test::vectorOf;

// The plug-in as the kit's host loads it; it stays loaded for the program.
IConverter* newConverter() {
    // The static runs dlopen once, and the handle is never closed, so the code behind a
    // converter's or buffer's virtual calls stays mapped until its destroy() has run. RTLD_NOW
    // resolves undefined functions here, so a missing one fails the load instead of a later call
    // in the middle of a test.
    static void* const library = dlopen(VY_CONVERTER_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) throw std::runtime_error(dlerror());
    auto create = reinterpret_cast<CreateConverterFunction>(dlsym(library, "createConverter"));
    if (create == nullptr) throw std::runtime_error("no createConverter");
    IConverter* converter = nullptr;
    // Success means a return of exactly 1 and a filled pointer. The pointer starts as null, so a
    // factory that reports success without setting it is caught too.
    if (create(&converter) != 1 || converter == nullptr) throw std::runtime_error("createConverter failed");
    return converter;
}

// Objects made inside the plug-in must be released by their own destroy(), not by a delete in this
// binary. unique_ptr skips its deleter for null, so an Owned may hold the null result of a
// conversion.
struct Destroy {
    template <typename T>
    void operator()(T* p) const {
        p->destroy();
    }
};
template <typename T>
using Owned = std::unique_ptr<T, Destroy>;

using Dimension = TPointerProperty<double>;
using Data = TPointerProperty<unsigned char>;

// The element count follows from the list: {480} makes a proper dimension, {480, 481} one that the
// converter refuses. Each property is itself named "dim", so the valid frames also show that the
// converter goes by the list key and not by the property's name.
std::unique_ptr<Dimension> dimension(std::initializer_list<double> values) {
    auto array = std::make_unique<double[]>(values.size());
    std::copy(values.begin(), values.end(), array.get());
    return std::make_unique<Dimension>("dim", std::move(array), values.size());
}

// A frame as generated code hands it over; the list points at the members.
struct Frame {
    // The size in bytes is given apart from the three dimensions, so a test can make them
    // disagree. Members are initialised in the order of their declaration: array and list read the
    // smart pointers above them and must stay declared after them.
    Frame(double h, double w, double b, std::uint64_t bytes)
        : height(dimension({h})),
          width(dimension({w})),
          bands(dimension({b})),
          data(std::make_unique<Data>("Data", std::make_unique<unsigned char[]>(bytes), bytes)),
          array(data->data.get()),
          list{{"Height", height.get()}, {"Width", width.get()}, {"NumBands", bands.get()}, {"Data", data.get()}} {}

    std::unique_ptr<Dimension> height, width, bands;
    std::unique_ptr<Data> data;
    // Not owned. It keeps the address for comparison after a conversion has emptied data->data.
    unsigned char* array;
    // Holds raw pointers to the properties above. A test that replaces one of them must also set
    // the entry again, or the list points at a destroyed property.
    CoderPropertyList list;
};

class CoderConverterTest : public ::testing::Test {
protected:
    // Returns the failure's text, or a fixed phrase when nothing was thrown, so one EXPECT_EQ
    // covers both the missing refusal and the wrong text. Exceptions of other types pass through
    // and fail the test.
    std::string failureOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const ContractFailure& e) {
            return e.what();
        }
        return "no contract failure";
    }
    std::string failureOfFrame(const CoderPropertyList& list) {
        // The temporary Owned frees the buffer if a list that should be refused is converted after
        // all.
        return failureOf([&] { Owned<IDataBuffer>(converter_->convertDataFromClient(&list)); });
    }

    Owned<IConverter> converter_{newConverter()};
};

// A null list is no contract failure, unlike an empty one, which is refused for its size.
TEST_F(CoderConverterTest, NullListGivesNoBuffer) { EXPECT_EQ(converter_->convertDataFromClient(nullptr), nullptr); }

TEST_F(CoderConverterTest, ValidFrameTakesOverTheDataArray) {
    // 480 * 640 * 3 = 921600 bytes, exactly what the dimensions ask for; one byte fewer would be
    // refused.
    Frame frame(480, 640, 3, 480 * 640 * 3);
    Owned<IDataBuffer> buffer(converter_->convertDataFromClient(&frame.list));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->getCount(), 1u);
    auto* video = dynamic_cast<video::DataBuffer*>(buffer.get());
    ASSERT_NE(video, nullptr);
    // The same address shows that the array was moved and not copied.
    EXPECT_EQ(video->data.get(), frame.array);
    EXPECT_EQ(video->numElements, 480u * 640u * 3u);
    EXPECT_EQ(video->height, 480u);
    EXPECT_EQ(video->width, 640u);
    EXPECT_EQ(video->code, 3);
    EXPECT_EQ(video->numBands, 3u);
    EXPECT_EQ(video->auxiliary, nullptr);
    // The source property must let go of the array, or both it and the buffer would free it. The
    // zero count also makes a second conversion of the list fail cleanly.
    EXPECT_EQ(frame.data->data, nullptr);
    EXPECT_EQ(frame.data->count, 0u);
}

TEST_F(CoderConverterTest, DimensionsTruncateTowardZeroAndReachTwoToThe64) {
    struct Case {
        double height, width, bands;
        std::uint64_t bytes, expectHeight, expectWidth, expectBands;
    };
    // In the first row 480.9, 640.2 and 3.99 become 480, 640 and 3, so 921600 bytes suffice;
    // rounding to nearest would ask for 481 * 640 * 4. In the second, -0.0 is not below zero and
    // is accepted, and 0.5 becomes 0. The third height is 2^63, which a signed 64-bit conversion
    // could not hold. The last three rows each have a zero factor, so their product is 0 and an
    // empty array is enough.
    const Case cases[] = {
        {480.9, 640.2, 3.99, 480 * 640 * 3, 480, 640, 3},
        {-0.0, 0.5, 1, 0, 0, 0, 1},
        {9223372036854775808.0, 1, 0, 0, 9223372036854775808u, 1, 0},
        {18446744073709549568.0, 0, 1, 0, 18446744073709549568u, 0, 1},  // the largest double below 2^64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        Frame frame(c.height, c.width, c.bands, c.bytes);
        Owned<IDataBuffer> buffer(converter_->convertDataFromClient(&frame.list));
        auto* video = dynamic_cast<video::DataBuffer*>(buffer.get());
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->height, c.expectHeight);
        EXPECT_EQ(video->width, c.expectWidth);
        EXPECT_EQ(video->numBands, c.expectBands);
        EXPECT_EQ(video->numElements, c.expectHeight * c.expectWidth * c.expectBands);
    }
}

TEST_F(CoderConverterTest, ListOfOtherThanFourEntriesIsRefusedBeforeAnyLookUp) {
    Frame frame(2, 2, 1, 4);
    CoderPropertyList five = frame.list;
    // The four proper entries are still there, so nothing but the number of entries can cause the
    // refusal.
    five["Extra"] = nullptr;
    // Neither name exists: a look-up would fail with another text.
    CoderPropertyList three{{"a", nullptr}, {"b", nullptr}, {"c", nullptr}};
    for (const CoderPropertyList* list : {&five, &three}) {
        EXPECT_EQ(failureOfFrame(*list), "Expecting Height, Width, NumBands, Data");
    }
    EXPECT_EQ(failureOfFrame({}), "Expecting Height, Width, NumBands, Data");
    // None of the refusals may have touched the frame; its array is still in place, though the
    // five-entry list pointed at it.
    EXPECT_EQ(frame.data->data.get(), frame.array);
}

TEST_F(CoderConverterTest, ContractFailureNamesTheFailedCondition) {
    // The three names are right and their values null, yet the size is what gets reported, so it
    // is checked before any value is looked at.
    const CoderPropertyList three{{"Height", nullptr}, {"Width", nullptr}, {"NumBands", nullptr}};
    try {
        (void)converter_->convertDataFromClient(&three);
        // Without this a converter that throws nothing would let the test pass.
        ADD_FAILURE() << "took a list of three";
    } catch (const ContractFailure& e) {
        // condition() gives the checked expression as text, so rewording the check in the
        // converter changes this string as well.
        EXPECT_EQ(e.condition(), "coderPropertyList.size() == 4");
    }
}

// NaN compares false with every number, so a test for negative or too large values alone would let
// it through; it needs the check for finite values.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// One way to break a valid frame: what labels the trace, spoil edits a fresh Frame in place, and
// text is the exact message expected.
struct Refusal {
    const char* what;
    std::function<void(Frame&)> spoil;
    const char* text;
};

const Refusal refusals[] = {
    {"lower-case height",
     [](Frame& f) {
         // The entry is swapped for one under another key, not just removed: the list keeps four
         // entries, so the size check passes and the look-up itself has to fail.
         f.list.erase("Height");
         f.list["height"] = f.height.get();
     },
     "Property not found"},
    {"no NumBands",
     [](Frame& f) {
         f.list.erase("NumBands");
         f.list["Bands"] = f.bands.get();
     },
     "Property not found"},
    {"scalar width",
     [](Frame& f) {
         // Static because the list stores only the address, which must stay valid after the lambda
         // has returned.
         static TScalarProperty<double> scalar("Width", 640);
         f.list["Width"] = &scalar;
     },
     "Property type mismatch"},
    {"null height", [](Frame& f) { f.list["Height"] = nullptr; }, "Property type mismatch"},
    {"two-element height",
     [](Frame& f) {
         // The assignment destroys the old property, so the entry has to be pointed at the new
         // one.
         f.height = dimension({480, 481});
         f.list["Height"] = f.height.get();
     },
     "Expecting a single value for dimension property"},
    {"height without its array", [](Frame& f) { f.height->data.reset(); },
     "Expecting a single value for dimension property"},
    {"negative height", [](Frame& f) { f.height->data[0] = -1; },
     "Expecting a non-negative value for dimension property"},
    {"slightly negative width", [](Frame& f) { f.width->data[0] = -0.5; },
     "Expecting a non-negative value for dimension property"},
    {"NaN bands", [](Frame& f) { f.bands->data[0] = notANumber; }, "Expecting a finite value for dimension property"},
    {"infinite width", [](Frame& f) { f.width->data[0] = inf; }, "Expecting a finite value for dimension property"},
    {"negative infinite height", [](Frame& f) { f.height->data[0] = -inf; },
     "Expecting a finite value for dimension property"},
    {"2^64 height", [](Frame& f) { f.height->data[0] = 18446744073709551616.0; },
     "Dimension property value is too large"},
    {"huge bands", [](Frame& f) { f.bands->data[0] = 1e300; }, "Dimension property value is too large"},
    {"overflowing frame size",
     [](Frame& f) {
         // 2^32 * 2^32 = 2^64, one more than 64 unsigned bits can hold. The height and width alone
         // overflow, before the bands count.
         f.height->data[0] = 4294967296.0;
         f.width->data[0] = 4294967296.0;
     },
     "Frame size overflows"},
    {"overflow only with the bands",
     [](Frame& f) {
         // 2^32 * 2^31 = 2^63 still fits; only the factor 2 for the bands brings it to 2^64. A
         // check of the first product alone would miss this.
         f.height->data[0] = 4294967296.0;
         f.width->data[0] = 2147483648.0;
         f.bands->data[0] = 2;
     },
     "Frame size overflows"},
    {"short Data array", [](Frame& f) { f.data->count -= 1; },
     "Data property holds fewer elements than Height * Width * NumBands"},
    {"Data without its array", [](Frame& f) { f.data->data.reset(); },
     "Data property holds fewer elements than Height * Width * NumBands"},
    {"no Data",
     [](Frame& f) {
         f.list.erase("Data");
         f.list["data"] = f.data.get();
     },
     "Data property not found"},
    {"Data of doubles",
     [](Frame& f) {
         // Six elements match the 2 * 3 * 1 frame, so only the element type is wrong. Static for
         // the same reason as the scalar above.
         static const auto doubles = dimension({1, 2, 3, 4, 5, 6});
         f.list["Data"] = doubles.get();
     },
     "Unsupported type for Data property"},
    {"null Data", [](Frame& f) { f.list["Data"] = nullptr; }, "Unsupported type for Data property"},
};

TEST_F(CoderConverterTest, BrokenFramesAreRefusedWithTheirOwnTextAndKeepTheirData) {
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        // Valid until spoiled: 2 * 3 * 1 = 6 elements and 6 bytes.
        Frame frame(2, 3, 1, 6);
        r.spoil(frame);
        // Read after spoiling, because some cases drop the array or lower the count themselves.
        // What must stay unchanged is the state that the converter was given.
        const unsigned char* before = frame.data->data.get();
        const std::uint64_t count = frame.data->count;
        EXPECT_EQ(failureOfFrame(frame.list), r.text);
        EXPECT_EQ(frame.data->data.get(), before);
        EXPECT_EQ(frame.data->count, count);
    }
}

TEST_F(CoderConverterTest, ListConvertedOnceIsRefusedTheSecondTime) {
    Frame frame(2, 3, 1, 6);
    Owned<IDataBuffer> first(converter_->convertDataFromClient(&frame.list));
    ASSERT_NE(first, nullptr);
    // The first conversion left the property with no array and a count of 0, and 0 is less than
    // the 6 elements needed.
    EXPECT_EQ(failureOfFrame(frame.list), "Data property holds fewer elements than Height * Width * NumBands");
}

TEST_F(CoderConverterTest, ReadingIsRefused) {
    Frame frame(1, 1, 1, 1);
    Owned<IDataBuffer> buffer(converter_->convertDataFromClient(&frame.list));
    EXPECT_EQ(failureOf([&] { (void)converter_->convertDataToClient(buffer.get()); }),
              "This converter is only for writing");
    EXPECT_EQ(failureOf([&] { (void)converter_->getCountDimensionToClient(); }), "This converter is only for writing");
    EXPECT_EQ(converter_->getCountDimensionFromClient(), 2u);
    EXPECT_EQ(converter_->getPropertyOptions(), 0);
}

template <typename T>
class PropertyTypes : public CoderConverterTest {};
TYPED_TEST_SUITE(PropertyTypes, ValueTypes);

TYPED_TEST(PropertyTypes, ScalarAndVectorAreCopiedForTheClient) {
    // The name has 27 characters, more than common std::string implementations store inside the
    // object, so the copy needs storage of its own.
    TScalarProperty<TypeParam> scalar("SomeScalarLongerThanFifteen", samples<TypeParam>()[0]);
    Owned<IPropertyInfo> scalarCopy(static_cast<IPropertyInfo*>(this->converter_->convertPropertyToClient(&scalar)));
    auto* s = dynamic_cast<TScalarProperty<TypeParam>*>(scalarCopy.get());
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s, &scalar);
    EXPECT_EQ(s->name, scalar.name);
    EXPECT_EQ(s->value, scalar.value);

    auto vector = vectorOf<TypeParam>("List", samples<TypeParam>());
    Owned<IPropertyInfo> vectorCopy(
        static_cast<IPropertyInfo*>(this->converter_->convertPropertyToClient(vector.get())));
    // Destroying the source before the checks would expose a copy that still refers to its values.
    vector.reset();  // the copy stands on its own
    auto* v = dynamic_cast<TVectorProperty<TypeParam>*>(vectorCopy.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->name, "List");
    EXPECT_EQ(v->values, samples<TypeParam>());
}

TYPED_TEST(PropertyTypes, ClientPropertiesPassThroughUnlessStringLists) {
    TScalarProperty<TypeParam> scalar("s", samples<TypeParam>()[1]);
    auto vector = vectorOf<TypeParam>("v", samples<TypeParam>());
    // Here the very same pointer comes back, so the caller still owns the property and the result
    // must not be wrapped in Owned. Single strings pass as well; only lists of them are refused.
    EXPECT_EQ(this->converter_->convertPropertyFromClient("s", &scalar), &scalar);
    constexpr bool stringList = std::is_same_v<TypeParam, std::string> || std::is_same_v<TypeParam, std::u16string>;
    if (stringList) {
        EXPECT_EQ(this->failureOf([&] { (void)this->converter_->convertPropertyFromClient("v", vector.get()); }),
                  "Unsupported type in CoderConverter::convertPropertyFromClient");
    } else {
        EXPECT_EQ(this->converter_->convertPropertyFromClient("v", vector.get()), vector.get());
    }
}

TEST_F(CoderConverterTest, StringListCopyOutlivesItsSource) {
    const std::string texts[] = {"one", "two", "three"};
    IPropertyInfo* source = new TVectorProperty<std::string>("Names", texts, 3);
    Owned<IPropertyInfo> copy(static_cast<IPropertyInfo*>(converter_->convertPropertyToClient(source)));
    // The source goes before the copy is read, which is why it is held as a raw pointer and
    // destroyed by hand.
    source->destroy();
    auto* names = dynamic_cast<TVectorProperty<std::string>*>(copy.get());
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names->getName(), "Names");
    EXPECT_EQ(names->values, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(CoderConverterTest, PropertiesOfOtherClassesAreRefusedBothWays) {
    Dimension doubles("d", std::make_unique<double[]>(1), 1);
    Data bytes("b", std::make_unique<unsigned char[]>(1), 1);
    // The class is one the converter handles, but long double is not among ValueTypes, so the
    // value type alone leads to the refusal.
    TScalarProperty<long double> wide("w", 1.0L);
    for (const IPropertyInfo* property :
         std::initializer_list<const IPropertyInfo*>{&doubles, &bytes, &wide, nullptr}) {
        // The last entry is null and has no name to ask for.
        SCOPED_TRACE(property ? property->getName() : "null");
        EXPECT_EQ(failureOf([&] { (void)converter_->convertPropertyToClient(property); }),
                  "Unsupported type in CoderConverter::convertPropertyToClient");
        EXPECT_EQ(failureOf([&] { (void)converter_->convertPropertyFromClient("x", property); }),
                  "Unsupported type in CoderConverter::convertPropertyFromClient");
    }
}

// The device reads the frame from fixed places.
TEST(VideoDataBuffer, MembersSitWhereTheDeviceReadsThem) {
    video::DataBuffer buffer;
    // Offsets are taken from the start of the whole object. The class is polymorphic, so the
    // vtable pointer fills the first 8 bytes and data follows at 8.
    const auto at = [&](const void* member) {
        return static_cast<std::size_t>(static_cast<const char*>(member) - reinterpret_cast<const char*>(&buffer));
    };
    EXPECT_EQ(at(&buffer.data), 8u);
    EXPECT_EQ(at(&buffer.numElements), 16u);
    EXPECT_EQ(at(&buffer.height), 24u);
    EXPECT_EQ(at(&buffer.width), 32u);
    EXPECT_EQ(at(&buffer.code), 40u);
    // code ends at 44, and the next 8-byte member is aligned to 48. Widening or reordering members
    // would move what the device reads.
    EXPECT_EQ(at(&buffer.numBands), 48u);
    EXPECT_EQ(at(&buffer.auxiliary), 56u);
    EXPECT_EQ(sizeof(video::DataBuffer), 64u);
    EXPECT_EQ(sizeof(buffer.data), 8u);
    EXPECT_EQ(sizeof(buffer.code), 4u);
}

// The vtable slot of a virtual member function (its pointer's first word
// holds 1 + the slot's byte offset).
template <typename F>
std::size_t slotOf(F member) {
    std::ptrdiff_t word = 0;
    // A member pointer cannot be cast to an integer, so its first word is copied out. For slot 3
    // the byte offset is 3 * 8 = 24 and the word 25, and (25 - 1) / 8 gives 3 again.
    std::memcpy(&word, &member, sizeof(word));
    return static_cast<std::size_t>(word - 1) / sizeof(void*);
}

// Callers built separately call by slot number, so adding a virtual function anywhere but at the
// end, or reordering them, would make them call the wrong one.
TEST(KitInterfaces, VirtualOperationsSitInTheirFixedSlots) {
    EXPECT_EQ(slotOf(&IConverter::convertDataToClient), 0u);
    EXPECT_EQ(slotOf(&IConverter::getCountDimensionToClient), 1u);
    EXPECT_EQ(slotOf(&IConverter::convertDataFromClient), 2u);
    EXPECT_EQ(slotOf(&IConverter::getCountDimensionFromClient), 3u);
    EXPECT_EQ(slotOf(&IConverter::convertPropertyToClient), 4u);
    EXPECT_EQ(slotOf(&IConverter::convertPropertyFromClient), 5u);
    EXPECT_EQ(slotOf(&IConverter::getPropertyOptions), 6u);
    EXPECT_EQ(slotOf(&IConverter::destroy), 7u);
    EXPECT_EQ(slotOf(&IPropertyInfo::getName), 0u);
    EXPECT_EQ(slotOf(&IPropertyInfo::getAttributes), 1u);
    EXPECT_EQ(slotOf(&IPropertyInfo::destroy), 2u);
    EXPECT_EQ(slotOf(&IDataBuffer::getCount), 0u);
    EXPECT_EQ(slotOf(&IDataBuffer::destroy), 1u);
}

TEST(SignedConverter, CarriesTheThreeSectionsAndVerifies) {
    // The helper returns a list of problems, so a failing run prints what is wrong with the
    // library and not just that something is.
    EXPECT_THAT(vy::testing::signedLibraryProblems(VY_CONVERTER_PLUGIN, std::getenv("VY_SIGNED_ANCHORS")),
                ::testing::IsEmpty());
}

}  // namespace
}  // namespace writer::test
