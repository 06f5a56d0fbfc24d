/*
 * Checks the two record lookups for MarketData against a table: select_security_id_record picks
 * the record whose security id is read, and select_handler_record the one whose handler line is
 * reported, and for one type the two may pick different records or none. Each row sets the message
 * type and makes some record fields present through protobuf reflection; set_record writes each
 * record's own field name into its security id, so the returned id tells which record was read. A
 * second test pins the exact handler text of two records.
 */
#include <string>

#include <gtest/gtest.h>

#include "market_data/record_selection.h"

namespace gw = com::zarq::kvr::gateway;
using com::zarq::kvr::vantrel::model::MarketData;

namespace {

// Makes the named record present and, where it has one, sets its security id (field 1) to the
// record's own name.
void set_record(MarketData& d, const std::string& field) {
  const auto* desc = d.GetDescriptor()->FindFieldByName(field);
  // A misspelt field name fails here; being an ASSERT in a void helper, it returns only from the
  // helper, and the test body goes on.
  ASSERT_NE(desc, nullptr) << field;
  // MutableMessage alone makes the record present, even for records whose id is left unset below.
  auto* record = d.GetReflection()->MutableMessage(&d, desc);
  const auto* id = record->GetDescriptor()->FindFieldByNumber(1);
  // Only a field 1 named ZARQSecurityID is written; other records are only made present.
  if (id != nullptr && id->name() == "ZARQSecurityID") {
    record->GetReflection()->SetString(record, id, field);
  }
}

struct SelectionCase {
  // Raw EMarketDataType number, including values outside the enum's named ones such as 1000 and
  // -3.
  int type;
  std::vector<std::string> fields;  // record fields set in the MarketData
  std::string security_id;          // "" when no record is named
  std::string handler;              // field the default handler reports, "" for none
};

class RecordSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(RecordSelectionTest, BothReadersPickTheirRecord) {
  const auto& c = GetParam();
  MarketData d;
  d.set_marketdatatype(static_cast<com::zarq::kvr::vantrel::model::EMarketDataType>(c.type));
  for (const auto& f : c.fields) set_record(d, f);

  const auto* by_id = gw::select_security_id_record(d);
  EXPECT_EQ(by_id ? by_id->security_id(d) : std::string(), c.security_id);
  // Since set_record stored each record's name as its id, the chosen record's name must equal the
  // id it reports.
  if (by_id) EXPECT_EQ(by_id->name, c.security_id);

  const auto* by_handler = gw::select_handler_record(d);
  EXPECT_EQ(by_handler ? std::string(by_handler->name) : std::string(), c.handler);
  // A chosen handler record always has a handler line.
  if (by_handler) EXPECT_NE(by_handler->handler_line, nullptr);
}

// For type 1, mdIndex with mdOption makes the id lookup take mdOption and the handler lookup take
// mdIndex; types 26 and 31 show that a neighbouring number to a matching type (25, 30) selects
// nothing; 0, 1000, -3, and 5 with no records select nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordSelectionTest,
    ::testing::Values(
        // MD_TICK keeps two orders: the security id looks further than the handler.
        SelectionCase{1, {"mdStock", "mdBond"}, "mdStock", "mdStock"},
        SelectionCase{1, {"mdIndex", "mdOption"}, "mdOption", "mdIndex"},
        SelectionCase{1, {"mdIndex", "mdForex"}, "mdIndex", "mdIndex"},
        SelectionCase{1, {"mdRate"}, "mdRate", ""},
        SelectionCase{1, {"mdWarrant"}, "mdWarrant", ""},
        SelectionCase{1, {"spFuture"}, "spFuture", ""},
        SelectionCase{1, {"mdSpot", "mdFuture"}, "mdFuture", "mdFuture"},
        SelectionCase{1, {"mdTransaction"}, "", ""},
        SelectionCase{2, {"mdTransaction"}, "mdTransaction", "mdTransaction"},
        // No fallback to another field.
        SelectionCase{3, {"mdTransaction"}, "", ""},
        SelectionCase{3, {"mdOrder"}, "mdOrder", "mdOrder"},
        SelectionCase{4, {"mdConstant"}, "mdConstant", "mdConstant"},
        SelectionCase{7, {"mdIopvSnapshot"}, "mdIopvSnapshot", ""},
        SelectionCase{20, {"mdKLine"}, "mdKLine", "mdKLine"},
        SelectionCase{25, {"mdKLine"}, "mdKLine", "mdKLine"},
        SelectionCase{26, {"mdKLine"}, "", ""}, SelectionCase{30, {"mdTwap"}, "mdTwap", "mdTwap"},
        SelectionCase{31, {"mdTwap"}, "", ""}, SelectionCase{40, {"mdVwap"}, "mdVwap", "mdVwap"},
        SelectionCase{41, {"mdVwap"}, "mdVwap", "mdVwap"},
        SelectionCase{52, {"mdIndicatorsRanking"}, "mdIndicatorsRanking", ""},
        SelectionCase{53, {"mdVolumeByPrice"}, "mdVolumeByPrice", ""},
        SelectionCase{54, {"mdFundFlowAnalysis"}, "mdFundFlowAnalysis", "mdFundFlowAnalysis"},
        SelectionCase{55, {"orderbookSnapshot"}, "orderbookSnapshot", ""},
        SelectionCase{56, {"orderbookSnapshotWithTick"}, "orderbookSnapshotWithTick", ""},
        SelectionCase{57, {"mdChipDistribution"}, "mdChipDistribution", ""},
        SelectionCase{58, {"mdWarrant"}, "", ""},
        SelectionCase{59, {"mdSecurityLending"}, "mdSecurityLending", ""},
        SelectionCase{60, {"mdNews"}, "mdNews", ""},
        SelectionCase{61, {"mdStaringResult"}, "mdStaringResult", ""},
        SelectionCase{62, {"mdDerivedAnalysis"}, "mdDerivedAnalysis", ""},
        SelectionCase{70, {"mdFIQuote"}, "mdFIQuote", ""}, SelectionCase{71, {"mdQuote"}, "", ""},
        SelectionCase{72, {"mdQBQuote"}, "mdQBQuote", ""},
        SelectionCase{73, {"mdQBTransaction"}, "mdQBTransaction", ""},
        SelectionCase{74, {"mdSLOrder"}, "mdSLOrder", ""},
        SelectionCase{75, {"mdSLTransaction"}, "mdSLTransaction", ""},
        SelectionCase{76, {"mdUSAOrder"}, "mdUSAOrder", ""},
        SelectionCase{77, {"mdUSATransaction"}, "mdUSATransaction", ""},
        SelectionCase{78, {"mdHKGreyMarket"}, "mdHKGreyMarket", ""},
        SelectionCase{79, {"mdSLIndicativeQuote"}, "mdSLIndicativeQuote", ""},
        SelectionCase{80, {"mdSLStatistics"}, "", ""},
        SelectionCase{81, {"mdUSAQuote"}, "mdUSAQuote", ""},
        SelectionCase{82, {"mdSLEstimation"}, "", ""},
        SelectionCase{99, {"mdCfetsFxCnyMiddlePrice"}, "", ""},
        SelectionCase{101, {"mdStock"}, "", ""},
        SelectionCase{120, {"mdChinaBondBenchmark"}, "", ""},
        SelectionCase{121, {"mdIceTrace"}, "", ""}, SelectionCase{0, {"mdStock"}, "", ""},
        SelectionCase{5, {}, "", ""}, SelectionCase{1000, {"mdStock"}, "", ""},
        SelectionCase{-3, {"mdStock"}, "", ""}),
    [](const auto& info) {
      const int type = info.param.type;
      // gtest parameter names allow only letters, digits and underscores, so -3 becomes "minus3",
      // and each field name is appended after an underscore.
      std::string name = (type < 0 ? "minus" : "type") + std::to_string(type < 0 ? -type : type);
      for (const auto& f : info.param.fields) name += "_" + f;
      return name;
    });

// The handler line is compared byte for byte, so the transaction line must end without '\n' and
// the TWAP line with it.
TEST(RecordSelection, TransactionLineHasNoLineFeedAndTheOthersDo) {
  MarketData d;
  d.set_marketdatatype(com::zarq::kvr::vantrel::model::MD_TRANSACTION);
  d.mutable_mdtransaction();
  const auto* field = gw::select_handler_record(d);
  ASSERT_NE(field, nullptr);
  EXPECT_STREQ(field->handler_line, "------- PARSE message OnMDTransaction");

  // The same message is reused with mdTransaction still present, so the type, not which records
  // are set, decides the pick.
  d.set_marketdatatype(com::zarq::kvr::vantrel::model::MD_TWAP_1MIN);
  d.mutable_mdtwap();
  field = gw::select_handler_record(d);
  ASSERT_NE(field, nullptr);
  EXPECT_STREQ(field->handler_line, "------- PARSE message OnMDTWap\n");
}

}  // namespace
