/*
 * Checks the kit's property classes directly, without a converter: scalar, vector and pointer
 * properties keep their name, hold their values and answer 0 for their attributes. The typed tests
 * run once for each type in ValueTypes, on values from samples() and vectors from vectorOf().
 * Objects held through IPropertyInfo end with destroy() and must not be touched after it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "PropertySamples.h"
#include "asyncioplugin/kit/device/DeviceProperties.h"
#include "asyncioplugin/kit/device/TPointerProperty.h"

namespace asyncioplugin::kit::device::test {
namespace {

using asyncioplugin::interfaces::IPropertyInfo;

template <typename T>
class EveryValueType : public ::testing::Test {};
TYPED_TEST_SUITE(EveryValueType, ValueTypes);

TYPED_TEST(EveryValueType, ScalarKeepsNameAndValueAndAnswersZero) {
    const TypeParam value = samples<TypeParam>()[2];
    IPropertyInfo* property = new TScalarProperty<TypeParam>("AScalarPropertyNameOfLength31", value);
    EXPECT_STREQ(property->getName(), "AScalarPropertyNameOfLength31");
    EXPECT_EQ(property->getAttributes(), 0);
    EXPECT_EQ(static_cast<TScalarProperty<TypeParam>*>(property)->value, value);
    property->destroy();
}

TYPED_TEST(EveryValueType, VectorCopiesTheValuesInOrder) {
    const std::vector<TypeParam> values = samples<TypeParam>();
    auto vector = vectorOf<TypeParam>("v", values);
    EXPECT_STREQ(vector->getName(), "v");
    EXPECT_EQ(vector->getAttributes(), 0);
    EXPECT_EQ(vector->values, values);
    // release() gives up the unique_ptr's ownership first, so the object is destroyed once,
    // through the interface.
    static_cast<IPropertyInfo*>(vector.release())->destroy();
}

TYPED_TEST(EveryValueType, EmptyVectorReadsNothing) {
    // Null is acceptable as the source only because the count is 0.
    const TVectorProperty<TypeParam> empty("Empty", nullptr, 0);
    EXPECT_TRUE(empty.values.empty());
    EXPECT_EQ(empty.name, "Empty");
}

TEST(BoolVector, IsBuiltFromBytesNonZeroBeingTrue) {
    // A std::vector<bool> has no plain array to point at, hence the bytes. 2 and 255 must give
    // true like 1, so the test is for non-zero.
    const unsigned char bytes[] = {0, 2, 1, 255};
    const TVectorProperty<bool> flags("Flags", bytes, 4);
    EXPECT_EQ(flags.values, (std::vector<bool>{false, true, true, true}));
}

TEST(NullName, IsRefusedBeforeAnythingIsRead) {
    // The message that libstdc++ gives when a std::string is built from null; the expected text is
    // tied to that library.
    const char* const text = "basic_string: construction from null is not valid";
    auto expectRefused = [&](auto make) {
        try {
            make();
            ADD_FAILURE() << "made a property without a name";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    expectRefused([] { TScalarProperty<double>(nullptr, 1.0); });
    // The values (none here, though two are announced) are not read: the name comes first.
    expectRefused([] { TVectorProperty<int>(nullptr, nullptr, 2); });
    expectRefused([] { TPointerProperty<double>(nullptr, std::make_unique<double[]>(1), 1); });
}

TEST(PointerProperty, OwnsItsArrayAndCountsItsElements) {
    auto bytes = std::make_unique<unsigned char[]>(6);
    // Noted before the move, to show afterwards that the property holds this very array and no
    // copy.
    unsigned char* raw = bytes.get();
    IPropertyInfo* property = new TPointerProperty<unsigned char>("Data", std::move(bytes), 6);
    auto* data = static_cast<TPointerProperty<unsigned char>*>(property);
    EXPECT_STREQ(property->getName(), "Data");
    EXPECT_EQ(property->getAttributes(), 0);
    EXPECT_EQ(data->getCount(), 6u);
    EXPECT_EQ(data->data.get(), raw);
    property->destroy();
}

}  // namespace
}  // namespace asyncioplugin::kit::device::test
