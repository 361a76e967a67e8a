/*
 * Tests the event classes in memory, without archives. The first group checks the names, tags and
 * equality reported by makeTypeInformation; the second checks kinds, comparison, cloning and
 * stored values of the events themselves. The rule that an enabled-warning event holds no disabled
 * warning is tested with termination on, where the process must die, and with it off, where the
 * warning is kept. That switch is shared state, so the test that turns it off turns it on again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "Samples.h"
#include "builtins/VariableDisplayEvent.h"
#include "foundation/core/diag/terminate.h"
#include "foundation/eventmgr/detail/DerivedTypeInformation.h"
#include "trelvo/lang/correction/SuggestionEvent.h"
#include "trelvo/lang/diagnostic/IssuedWarningEvent.h"

namespace trelvo::lang::test {
namespace {

using builtins::VariableDisplayEvent;
using correction::SuggestionEvent;
using diagnostic::IssuedEnabledWarningEvent;
using diagnostic::IssuedWarningEvent;
using diagnostic::Warning;
using foundation::eventmgr::BaseEvent;
using foundation::eventmgr::TypeInformation;
using foundation::eventmgr::detail::makeTypeInformation;

// Copies the range into a vector so that EXPECT_EQ can compare it with a list and print both.
std::vector<std::u16string> list(const foundation::eventmgr::TypeNameRange& r) { return {r.begin(), r.end()}; }

// Ids made with different arguments differ in byte 0 alone, so comparing them shows that a single
// byte is enough to make events unequal.
IssuedWarningEvent::IDType idOf(std::uint8_t first) {
    IssuedWarningEvent::IDType id{};
    id[0] = first;
    id[15] = 0xee;
    return id;
}

// The sample is marked as disabled, which would end the process when an IssuedEnabledWarningEvent
// is built from it.
Warning enabledWarning() {
    Warning w = sampleWarning();
    w.setWasDisabled(false);
    return w;
}

// ---- type information

TEST(TypeInformation, EachEventClassNamesItsChainUpToTheRoot) {
    // The reported name has a msg_svc part that the C++ namespace used here lacks, so it has to be
    // spelled out and cannot be derived from the type.
    const std::u16string root = u"foundation::msg_svc::eventmgr::BaseEvent";
    struct Case {
        const char* name;
        boost::shared_ptr<TypeInformation> info;
        std::vector<std::u16string> names;
    } cases[] = {
        {"enabled",
         makeTypeInformation<IssuedEnabledWarningEvent>(),
         {u"trelvo::lang::diagnostic::IssuedEnabledWarningEvent", u"trelvo::lang::diagnostic::IssuedWarningEvent",
          root}},
        {"warning", makeTypeInformation<IssuedWarningEvent>(), {u"trelvo::lang::diagnostic::IssuedWarningEvent", root}},
        {"suggestion", makeTypeInformation<SuggestionEvent>(), {u"trelvo::lang::correction::SuggestionEvent", root}},
        {"display", makeTypeInformation<VariableDisplayEvent>(), {u"builtins::VariableDisplayEvent", root}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(list(c.info->getTypeNames()), c.names);
        // With no user tags set, the tags are just the names; the next test covers the other case.
        EXPECT_EQ(list(c.info->getAllTags()), c.names);
        EXPECT_TRUE(boost::empty(c.info->getExtraTypeNames()));
        EXPECT_TRUE(c.info->allowsUserTags());
        EXPECT_FALSE(c.info->secondaryTypeFlag());
        const auto names = c.info->getTypeNames();
        EXPECT_EQ(names[1], c.names[1]);
        // Reads one past the last name on purpose: the range's iterator must throw there. For
        // SuggestionEvent, with two names, that is index 2.
        try {
            *(names.begin() + static_cast<std::ptrdiff_t>(c.names.size()));
            ADD_FAILURE() << "no out_of_range";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "eventmgr::BaseEvent has no base types.");
        }
    }
}

TEST(TypeInformation, UserTagsFollowTheNamesAndEnterEquality) {
    auto a = makeTypeInformation<SuggestionEvent>();
    auto b = makeTypeInformation<SuggestionEvent>();
    // Each call makes a new object, so tags set on a below do not appear in b, and isEqual has to
    // compare contents and not addresses.
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a->isEqual(*b));
    a->userTags_ = {u"t1", u"t2"};
    EXPECT_EQ(list(a->getAllTags()),
              (std::vector<std::u16string>{u"trelvo::lang::correction::SuggestionEvent",
                                           u"foundation::msg_svc::eventmgr::BaseEvent", u"t1", u"t2"}));
    // The names still match, so the tags alone make the two unequal. Giving b the same tags
    // restores equality.
    EXPECT_FALSE(a->isEqual(*b));
    b->userTags_ = {u"t1", u"t2"};
    EXPECT_TRUE(a->isEqual(*b));
    // These two chains share their last two names, so a comparison that looked only at the bases
    // would wrongly pass.
    EXPECT_FALSE(makeTypeInformation<IssuedWarningEvent>()->isEqual(*makeTypeInformation<IssuedEnabledWarningEvent>()));
    EXPECT_FALSE(makeTypeInformation<VariableDisplayEvent>()->isEqual(*makeTypeInformation<SuggestionEvent>()));
}

TEST(TypeInformation, IsTypeOnlyForItsOwnClass) {
    auto info = makeTypeInformation<IssuedEnabledWarningEvent>();
    EXPECT_TRUE(info->isType(typeid(IssuedEnabledWarningEvent)));
    // isType matches the exact class. The bases are refused even though getTypeNames lists them.
    EXPECT_FALSE(info->isType(typeid(IssuedWarningEvent)));
    EXPECT_FALSE(info->isType(typeid(BaseEvent)));
}

// ---- events

TEST(Events, EveryEventAllowsLanguageClientsAndCarriesItsKinds) {
    const std::unique_ptr<BaseEvent> events[] = {
        std::make_unique<IssuedWarningEvent>(), std::make_unique<IssuedEnabledWarningEvent>(),
        std::make_unique<SuggestionEvent>(), std::make_unique<VariableDisplayEvent>()};
    for (const auto& e : events) {
        SCOPED_TRACE(e->kind());
        EXPECT_TRUE(e->isTRELVOClientsAllowed());
        EXPECT_TRUE(e->canBeSerialized());
        ASSERT_TRUE(e->getTypeInformation());
        // typeid on the dereferenced base pointer gives the dynamic type, so the information must
        // describe the derived class and not BaseEvent.
        EXPECT_TRUE(e->getTypeInformation()->isType(typeid(*e)));
        EXPECT_TRUE(e->isKindOf("foundation::msg_svc::eventmgr::BaseEvent"));
        // clone returns a raw pointer that the caller owns, hence the unique_ptr.
        std::unique_ptr<BaseEvent> copy(e->clone());
        // A class that forgot to override clone would copy only its base part and be caught here.
        EXPECT_EQ(typeid(*copy), typeid(*e));
        EXPECT_NE(copy.get(), e.get());
    }
    // Unlike isType, isKindOf also accepts the name of a base class.
    EXPECT_TRUE(IssuedEnabledWarningEvent().isKindOf("trelvo::lang::diagnostic::IssuedWarningEvent"));
}

TEST(Events, WarningEventsCompareWarningRequestIdAndDynamicType) {
    const IssuedWarningEvent a(idOf(1), enabledWarning());
    EXPECT_TRUE(a == IssuedWarningEvent(idOf(1), enabledWarning()));
    EXPECT_TRUE(a != IssuedWarningEvent(idOf(2), enabledWarning()));
    EXPECT_TRUE(a != IssuedWarningEvent(idOf(1), Warning()));
    // Has the same id and warning as a, so only the dynamic type can make the two comparisons
    // below false.
    const IssuedEnabledWarningEvent enabled(idOf(1), enabledWarning());
    EXPECT_FALSE(a == enabled);
    // The cast selects the base class comparison with the derived object on the left, which checks
    // that the type test works in both directions.
    EXPECT_FALSE(static_cast<const IssuedWarningEvent&>(enabled) == a);
    EXPECT_TRUE(enabled == IssuedEnabledWarningEvent(idOf(1), enabledWarning()));
    EXPECT_EQ(enabled.getRequestId(), idOf(1));
    // Without a request id, the event holds a value-initialized one.
    EXPECT_EQ(IssuedWarningEvent(enabledWarning()).getRequestId(), IssuedWarningEvent::IDType{});
    std::unique_ptr<IssuedEnabledWarningEvent> copy(enabled.clone());
    EXPECT_TRUE(*copy == enabled);
    EXPECT_TRUE(IssuedEnabledWarningEvent().getWarning() == Warning());
}

TEST(EventsDeathTest, AnEnabledWarningEventRefusesADisabledWarning) {
    const Warning disabled = sampleWarning();
    // The statement runs in a child process, so its termination does not end the test run. The
    // text is a regular expression matched against the child's error output, hence the escaped
    // dot.
    EXPECT_DEATH(IssuedEnabledWarningEvent{disabled},
                 "Expect an IssuedEnabledWarningEvent to have wasDisabled=false\\.");
    // The extra parentheses are needed because the comma inside the braces would otherwise split
    // the macro's arguments.
    EXPECT_DEATH((IssuedEnabledWarningEvent{idOf(1), disabled}), "IssuedEnabledWarningEvent");
}

TEST(Events, WithTheGateOpenADisabledWarningIsKeptAsGiven) {
    // Switched off only while the event is built and restored before the check, because the switch
    // outlives this test and the death test depends on it being on.
    fl_diag_set_terminate(false);
    const IssuedEnabledWarningEvent e(sampleWarning());
    fl_diag_set_terminate(true);
    EXPECT_TRUE(e.getWarning().getWasDisabled());
}

TEST(Events, SuggestionAndDisplayKeepTheirTextsThroughCopies) {
    // The flag is true, unlike the default checked below, so a copy that dropped it would be
    // noticed.
    const SuggestionEvent s(kOutsideBmp, true);
    std::unique_ptr<SuggestionEvent> sc(s.clone());
    EXPECT_EQ(sc->getSuggestion(), kOutsideBmp);
    EXPECT_TRUE(sc->getSuppressCommandLineOutputEnabled());
    EXPECT_EQ(SuggestionEvent().getSuggestion(), u"");
    EXPECT_FALSE(SuggestionEvent().getSuppressCommandLineOutputEnabled());
    // Long enough to need heap storage, so the clone has to copy the text properly and not just a
    // short inline buffer.
    const std::string big(100000, 'v');
    const VariableDisplayEvent d(big);
    std::unique_ptr<VariableDisplayEvent> dc(d.clone());
    EXPECT_EQ(dc->getVariable(), big);
    EXPECT_EQ(VariableDisplayEvent().getVariable(), "");
}

}  // namespace
}  // namespace trelvo::lang::test
