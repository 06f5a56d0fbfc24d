/*
 * Checks that get_market_data_security_id takes the id from the record chosen by the market-data
 * type, not from whichever records are filled. It returns an empty string when the chosen record
 * is absent. security_id_of returns a reference into that record.
 */
#include <string>

#include <gtest/gtest.h>

#include "market_data/security_id.h"

namespace gw = com::zarq::kvr::gateway;
namespace model = com::zarq::kvr::vantrel::model;

namespace {

TEST(SecurityIdTest, TheSelectedRecordNamesTheId) {
  // A record with nothing set yields an empty id.
  EXPECT_EQ(gw::get_market_data_security_id(model::MarketData::default_instance()), "");

  model::MarketData tick;
  tick.set_marketdatatype(model::MD_TICK);
  tick.mutable_mdindex()->set_zarqsecurityid("000300.SH");
  tick.mutable_mdbond()->set_zarqsecurityid("019547.SH");
  // With both records set, an MD_TICK record reads the id from mdbond.
  EXPECT_EQ(gw::get_market_data_security_id(tick), "019547.SH");

  // The type decides, not whichever record is present.
  model::MarketData warrant;
  warrant.set_marketdatatype(model::MD_WARRANT);
  warrant.mutable_mdwarrant()->set_zarqsecurityid("580001.SH");
  EXPECT_EQ(gw::get_market_data_security_id(warrant), "");

  model::MarketData transaction;
  transaction.set_marketdatatype(model::MD_TRANSACTION);
  transaction.mutable_mdorder()->set_zarqsecurityid("600000.SH");
  // Only mdorder is set here, but the type selects mdtransaction, which is empty, so the id is
  // empty.
  EXPECT_EQ(gw::get_market_data_security_id(transaction), "");
  transaction.mutable_mdtransaction()->set_zarqsecurityid("600001.SH");
  EXPECT_EQ(gw::get_market_data_security_id(transaction), "600001.SH");

  // The reference form reads the record in place.
  EXPECT_EQ(&gw::security_id_of(transaction), &transaction.mdtransaction().zarqsecurityid());
}

}  // namespace
