// The device search's shared rules, driven the way both back ends drive
// them, over interface lists given as data.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "devicesearch.h"
#include "protocol.h"
#include "namedcases.h"

namespace {

// One entry of the list a back end would walk. The defaults are what runSearch looks for, so a
// case states only where an interface differs from the wanted device.
struct Interface {
    unsigned vendorId = 0x16C0, productId = 0x05DF;
    bool attributesReadable = true;
    const char *manufacturer = "kavrel";  // already narrowed; null: can't be read
    const char *product = "Tarnivel";
    bool denied = false;  // the back end can't open it for want of rights
};

// Used both for what a search did and for what a case expects. The order of reads matters: {"0m"}
// shows that the manufacturer was enough to rule interface 0 out and its product was not asked
// for.
struct Outcome {
    int result;
    int accepted;                    // index, -1 for none
    std::vector<std::string> reads;  // "<index>m" / "<index>p", in order
};

// What a back end does: the ids, then the strings the rules ask for.
Outcome runSearch(const std::vector<Interface> &list, const char *vendorName = "kavrel",
                  const char *productName = "Tarnivel", int vendorId = 0x16C0, int productId = 0x05DF)
{
    DeviceSearch search;
    // The search starts out holding a result of its own: with an empty list nothing else runs, and
    // usbNotFound must still come out at the end.
    deviceSearchBegin(&search, vendorId, vendorName, productId, productName);
    Outcome outcome{0, -1, {}};
    // The walk ends at the first accepted interface, so nothing behind it is opened or read.
    for (size_t i = 0; i < list.size() && outcome.accepted < 0; i++) {
        const Interface &item = list[i];
        int step = deviceSearchIds(&search, item.attributesReadable, item.vendorId, item.productId);
        // The ids are judged before the rights. An interface passed over for its ids is not
        // reported as denied, while one whose ids match is reported even when no string would have
        // been needed.
        if (step != searchPassOver && item.denied) {
            deviceSearchDenied(&search);
            continue;
        }
        // The rules decide which string comes next, and each answer can end the questions. A null
        // goes through as a string that can't be read, which is not the same as one that differs.
        while (step == searchReadString) {
            bool manufacturer = deviceSearchStringKind(&search) == searchManufacturerString;
            outcome.reads.push_back(std::to_string(i) + (manufacturer ? "m" : "p"));
            step = deviceSearchString(&search, manufacturer ? item.manufacturer : item.product);
        }
        if (step == searchAccept)
            outcome.accepted = (int)i;
    }
    // An accepted interface overrides what the search noted on the way: a denied or unreadable one
    // earlier in the list doesn't spoil the success.
    outcome.result = outcome.accepted >= 0 ? usbOk : search.result;
    return outcome;
}

// The strings stay the wanted ones, so the ids alone can rule the interface out.
Interface withIds(unsigned vendorId, unsigned productId)
{
    Interface item;
    item.vendorId = vendorId;
    item.productId = productId;
    return item;
}

// The ids stay the wanted ones, so the search gets as far as the strings. A null makes that string
// unreadable.
Interface withStrings(const char *manufacturer, const char *product)
{
    Interface item;
    item.manufacturer = manufacturer;
    item.product = product;
    return item;
}

Interface unreadableAttributes()
{
    Interface item;
    item.attributesReadable = false;
    return item;
}

// The ids match, so the search reaches the point where the missing rights count.
Interface deniedNode()
{
    Interface item;
    item.denied = true;
    return item;
}

struct SearchCase {
    const char *name;
    std::vector<Interface> list;
    Outcome want;
};

const Interface device;
// With nothing accepted, the last interface whose ids matched decides the result: a string that
// differs gives usbNotFound, an unreadable one usbIoError, missing rights usbAccessDenied. That is
// why the same two interfaces in the other order are separate cases. An interface with unreadable
// attributes leaves the earlier result standing.
const std::vector<SearchCase> searchCases = {
    {"NoInterface", {}, {usbNotFound, -1, {}}},
    {"OnlyDevice", {device}, {usbOk, 0, {"0m", "0p"}}},
    {"OtherIdsOnly", {withIds(0x046D, 0xC077), withIds(0x16C0, 0x05DC)}, {usbNotFound, -1, {}}},
    {"OtherProductThenDevice", {withStrings("kavrel", "Tarnivel-2"), device}, {usbOk, 1, {"0m", "0p", "1m", "1p"}}},
    {"OtherManufacturerSkipsProduct", {withStrings("someone", "Tarnivel")}, {usbNotFound, -1, {"0m"}}},
    {"LastMatchUnreadableManufacturer", {withIds(1, 1), withStrings(nullptr, "Tarnivel")}, {usbIoError, -1, {"1m"}}},
    {"UnreadableProduct", {withStrings("kavrel", nullptr)}, {usbIoError, -1, {"0m", "0p"}}},
    {"UnreadableThenOtherString",
     {withStrings(nullptr, "x"), withStrings("kavrel", "x")},
     {usbNotFound, -1, {"0m", "1m", "1p"}}},
    {"OtherStringThenUnreadable", {withStrings("x", "x"), withStrings(nullptr, "x")}, {usbIoError, -1, {"0m", "1m"}}},
    {"UnreadableThenDevice", {withStrings(nullptr, "x"), device}, {usbOk, 1, {"0m", "1m", "1p"}}},
    {"NarrowedMarkDiffers", {withStrings("kavre?", "Tarnivel"), device}, {usbOk, 1, {"0m", "1m", "1p"}}},
    {"CaseMatters",
     {withStrings("Kavrel", "Tarnivel"), withStrings("kavrel", "tarnivel")},
     {usbNotFound, -1, {"0m", "1m", "1p"}}},
    {"FirstOfTwoWins", {device, device}, {usbOk, 0, {"0m", "0p"}}},
    {"UnreadableAttributesPassedOver", {unreadableAttributes()}, {usbNotFound, -1, {}}},
    {"UnreadableAttributesKeepResult", {withStrings(nullptr, "x"), unreadableAttributes()}, {usbIoError, -1, {"0m"}}},
    {"DeniedOnly", {deniedNode()}, {usbAccessDenied, -1, {}}},
    {"DeniedThenDevice", {deniedNode(), device}, {usbOk, 1, {"1m", "1p"}}},
    {"DeniedThenOtherProduct", {deniedNode(), withStrings("kavrel", "Other")}, {usbNotFound, -1, {"1m", "1p"}}},
    {"OtherProductThenDenied", {withStrings("kavrel", "Other"), deniedNode()}, {usbAccessDenied, -1, {"0m", "0p"}}},
};

class Rules : public testing::TestWithParam<SearchCase> {};

TEST_P(Rules, ResultAcceptedAndStringsRead)
{
    const SearchCase &c = GetParam();
    Outcome got = runSearch(c.list);
    EXPECT_EQ(got.result, c.want.result);
    EXPECT_EQ(got.accepted, c.want.accepted);
    EXPECT_EQ(got.reads, c.want.reads);
}

PRINTS_CASE_NAME(SearchCase)

INSTANTIATE_TEST_SUITE_P(Lists, Rules, testing::ValuesIn(searchCases), CaseName());

TEST(Names, EitherAbsentTakesTheFirstWithBothIdsUnread)
{
    // Interface 0 has the right vendor but the wrong product id, interface 1 the right ids but the
    // wrong strings. Accepting 1 shows that the ids are still compared and the strings no longer
    // are.
    std::vector<Interface> list = {withIds(0x16C0, 1), withStrings("x", "y"), device};
    for (int absent = 0; absent < 2; absent++) {
        Outcome got = runSearch(list, absent ? "kavrel" : nullptr, absent ? nullptr : "Tarnivel");
        EXPECT_EQ(got.result, usbOk);
        EXPECT_EQ(got.accepted, 1);
        EXPECT_TRUE(got.reads.empty());
    }
}

TEST(Ids, ComparedAsUnsignedSixteenBitValues)
{
    // Both ids have their top bit set, so a comparison that took them as signed 16-bit values
    // would turn them negative and miss the match.
    EXPECT_EQ(runSearch({withIds(0xFFFF, 0x8000)}, "kavrel", "Tarnivel", 0xFFFF, 0x8000).accepted, 0);
    // A negative argument is no 16-bit id.
    EXPECT_EQ(runSearch({withIds(0xFFFF, 0xFFFF)}, "kavrel", "Tarnivel", -1, -1).accepted, -1);
}

}  // namespace
