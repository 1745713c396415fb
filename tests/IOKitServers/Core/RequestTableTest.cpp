// The one table the core serves requests from: every operation of the protocol has its
// family's handler, so none is answered as unsupported for want of one, and what lies
// outside the protocol has none.

#include "RequestDispatcher.h"

#include <IOKit/protocol/ServerProtocol.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace IOKitServer;

TEST(RequestTable, EveryOperationOfTheProtocolHasAHandlerAndNothingElseHas) {
    const RequestTable& table = RequestDispatcher::table();
    const auto first = static_cast<uint32_t>(Op::Hello);
    const auto last = static_cast<uint32_t>(Op::Command);
    for (uint32_t op = first; op <= last; ++op) {
        EXPECT_TRUE(table.handles(static_cast<Op>(op))) << "operation " << op;
    }
    for (const uint32_t op : {0U, last + 1, 0xFFFFFFFFU}) {
        EXPECT_FALSE(table.handles(static_cast<Op>(op))) << "operation " << op;
    }
}

} // namespace
