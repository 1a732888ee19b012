/*
 * Checks a one-slot hand-over in which a payload the publisher publishes is either taken by the
 * consumer or withdrawn by the publisher, never both. The first case steps through the states on
 * one thread. The second races a consumer thread against a publisher that withdraws whatever is
 * still untaken before publishing the next value. It then checks by sums that every value from 1
 * to `rounds` was counted exactly once.
 */
#include "engine/HandOverTicket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (HandOverTicket, aPayloadIsEitherTakenOnceOrWithdrawnNeverBoth)
{
    HandOverTicket<int> ticket;
    int taken = 0;
    EXPECT_FALSE (ticket.take (taken));  // nothing published
    EXPECT_FALSE (ticket.withdraw());

    ticket.publish (1);
    EXPECT_TRUE (ticket.withdraw());
    EXPECT_TRUE (ticket.isFree());
    EXPECT_FALSE (ticket.take (taken));

    ticket.publish (2);
    ASSERT_TRUE (ticket.take (taken));
    EXPECT_EQ (taken, 2);
    EXPECT_TRUE (ticket.isTaken());
    EXPECT_FALSE (ticket.withdraw());  // the consumer's until it acknowledges
    EXPECT_FALSE (ticket.take (taken));
    ticket.acknowledge();
    EXPECT_TRUE (ticket.isFree());
}

TEST (HandOverTicket, underARaceEveryPayloadIsTakenOrWithdrawnExactlyOnce)
{
    // The publisher withdraws what the consumer has not taken yet and publishes the next.
    constexpr int rounds = 5000;
    HandOverTicket<int> ticket;
    std::atomic<bool> done { false };
    std::atomic<long> takenSum { 0 };
    std::thread consumer (
        [&]
        {
            int value = 0;
            while (! done.load())
                if (ticket.take (value))
                {
                    takenSum += value;
                    // Acknowledging frees the slot, which is what lets the publisher's `isFree`
                    // loop move on to the next value.
                    ticket.acknowledge();
                }
        });
    long withdrawnSum = 0;
    for (int k = 1; k <= rounds; ++k)
    {
        while (! ticket.isFree())
        {
            if (ticket.withdraw())
            {
                // A successful withdraw removes the value published in the previous round. For k =
                // 1 the ticket starts free, so this loop is skipped.
                withdrawnSum += k - 1;
                break;
            }
        }
        ticket.publish (k);
    }
    // The last value is either taken by the consumer or withdrawn here. The loop spins until the
    // consumer has acknowledged it or the withdraw succeeds.
    while (! ticket.isFree())
        if (ticket.withdraw())
            withdrawnSum += rounds;
    done = true;
    consumer.join();
    // Counting each of 1..5000 once gives 5000 * 5001 / 2 = 12502500.
    EXPECT_EQ (takenSum.load() + withdrawnSum, (long) rounds * (rounds + 1) / 2);
}
