/*
 * Maps a MarketData's marketDataType to the record field that holds its payload. The macro builds
 * one RecordField per record kind, holding its presence test and security-id reader as function
 * pointers. kSelections groups type ranges into ascending, non-overlapping rows. Each row lists
 * two candidate orders, one for the security-id reader and one for the default handler. A lookup
 * first finds the row for the type, then takes the first candidate that is set in the data.
 */
#include "market_data/record_selection.h"

namespace com::zarq::kvr::gateway {

namespace {

using vantrel::model::MarketData;

// has_##accessor pastes the field name into its presence test. Both lambdas capture nothing, so
// they convert to the struct's plain function pointers. security_id returns a reference into the
// message itself, so it is valid only while that MarketData lives.
#define KVR_RECORD(var, schema_name, accessor, line)                                             \
  const RecordField var {                                                                        \
    schema_name, [](const MarketData& d) { return d.has_##accessor(); },                         \
        [](const MarketData& d) -> const std::string& { return d.accessor().zarqsecurityid(); }, \
        line                                                                                     \
  }

KVR_RECORD(kStock, "mdStock", mdstock, "------- PARSE message OnMDStock\n");
KVR_RECORD(kIndex, "mdIndex", mdindex, "------- PARSE message OnMDIndex\n");
KVR_RECORD(kBond, "mdBond", mdbond, "------- PARSE message OnMDBond\n");
KVR_RECORD(kFund, "mdFund", mdfund, "------- PARSE message OnMDFund\n");
KVR_RECORD(kOption, "mdOption", mdoption, "------- PARSE message OnMDOption\n");
KVR_RECORD(kFuture, "mdFuture", mdfuture, "------- PARSE message OnMDFuture\n");
KVR_RECORD(kForex, "mdForex", mdforex, "------- PARSE message OnMDForex\n");
KVR_RECORD(kSpot, "mdSpot", mdspot, "------- PARSE message OnMDSpot\n");
// A null handler_line means the default handler logs nothing for this record, even when a row
// lists it.
KVR_RECORD(kRate, "mdRate", mdrate, nullptr);
KVR_RECORD(kWarrant, "mdWarrant", mdwarrant, nullptr);
KVR_RECORD(kSpFuture, "spFuture", spfuture, nullptr);
// The transaction line has no line feed of its own.
KVR_RECORD(kTransaction, "mdTransaction", mdtransaction, "------- PARSE message OnMDTransaction");
KVR_RECORD(kOrder, "mdOrder", mdorder, "------- PARSE message OnMDOrder\n");
KVR_RECORD(kConstant, "mdConstant", mdconstant, "------- PARSE message OnMDBasicInfo\n");
KVR_RECORD(kIopv, "mdIopvSnapshot", mdiopvsnapshot, nullptr);
KVR_RECORD(kKLine, "mdKLine", mdkline, "------- PARSE message OnADKLine\n");
KVR_RECORD(kTwap, "mdTwap", mdtwap, "------- PARSE message OnMDTWap\n");
KVR_RECORD(kVwap, "mdVwap", mdvwap, "------- PARSE message OnMDVWap\n");
KVR_RECORD(kIndicatorsRanking, "mdIndicatorsRanking", mdindicatorsranking, nullptr);
KVR_RECORD(kVolumeByPrice, "mdVolumeByPrice", mdvolumebyprice, nullptr);
KVR_RECORD(kFundFlow, "mdFundFlowAnalysis", mdfundflowanalysis,
           "------- PARSE message ADFundFlowAnalysis\n");
KVR_RECORD(kOrderbook, "orderbookSnapshot", orderbooksnapshot, nullptr);
KVR_RECORD(kOrderbookWithTick, "orderbookSnapshotWithTick", orderbooksnapshotwithtick, nullptr);
KVR_RECORD(kChipDistribution, "mdChipDistribution", mdchipdistribution, nullptr);
KVR_RECORD(kSecurityLending, "mdSecurityLending", mdsecuritylending, nullptr);
KVR_RECORD(kNews, "mdNews", mdnews, nullptr);
KVR_RECORD(kStaringResult, "mdStaringResult", mdstaringresult, nullptr);
KVR_RECORD(kDerivedAnalysis, "mdDerivedAnalysis", mdderivedanalysis, nullptr);
KVR_RECORD(kFIQuote, "mdFIQuote", mdfiquote, nullptr);
KVR_RECORD(kQBQuote, "mdQBQuote", mdqbquote, nullptr);
KVR_RECORD(kQBTransaction, "mdQBTransaction", mdqbtransaction, nullptr);
KVR_RECORD(kSLOrder, "mdSLOrder", mdslorder, nullptr);
KVR_RECORD(kSLTransaction, "mdSLTransaction", mdsltransaction, nullptr);
KVR_RECORD(kUSAOrder, "mdUSAOrder", mdusaorder, nullptr);
KVR_RECORD(kUSATransaction, "mdUSATransaction", mdusatransaction, nullptr);
KVR_RECORD(kHKGreyMarket, "mdHKGreyMarket", mdhkgreymarket, nullptr);
KVR_RECORD(kSLIndicativeQuote, "mdSLIndicativeQuote", mdslindicativequote, nullptr);
KVR_RECORD(kUSAQuote, "mdUSAQuote", mdusaquote, nullptr);

#undef KVR_RECORD

// Sorted by type. Both MD_TICK orders are kept on purpose: the security id looks at more
// record kinds, in another order, than the default handler reports on.
const RecordSelection kSelections[] = {
    {1,
     1,
     {&kStock, &kBond, &kOption, &kFund, &kIndex, &kFuture, &kForex, &kSpot, &kRate, &kWarrant,
      &kSpFuture},
     {&kStock, &kIndex, &kBond, &kFund, &kOption, &kFuture, &kForex, &kSpot}},
    {2, 2, {&kTransaction}, {&kTransaction}},
    {3, 3, {&kOrder}, {&kOrder}},
    {4, 4, {&kConstant}, {&kConstant}},
    {7, 7, {&kIopv}, {}},
    {20, 25, {&kKLine}, {&kKLine}},  // MD_KLINE_1MIN .. MD_KLINE_1D, not MD_KLINE_15S
    {30, 30, {&kTwap}, {&kTwap}},    // MD_TWAP_1MIN, not MD_TWAP_1S
    {40, 41, {&kVwap}, {&kVwap}},
    {52, 52, {&kIndicatorsRanking}, {}},
    {53, 53, {&kVolumeByPrice}, {}},
    {54, 54, {&kFundFlow}, {&kFundFlow}},
    {55, 55, {&kOrderbook}, {}},
    {56, 56, {&kOrderbookWithTick}, {}},
    {57, 57, {&kChipDistribution}, {}},
    {59, 59, {&kSecurityLending}, {}},
    {60, 60, {&kNews}, {}},
    {61, 61, {&kStaringResult}, {}},
    {62, 62, {&kDerivedAnalysis}, {}},
    {70, 70, {&kFIQuote}, {}},
    {72, 72, {&kQBQuote}, {}},
    {73, 73, {&kQBTransaction}, {}},
    {74, 74, {&kSLOrder}, {}},
    {75, 75, {&kSLTransaction}, {}},
    {76, 76, {&kUSAOrder}, {}},
    {77, 77, {&kUSATransaction}, {}},
    {78, 78, {&kHKGreyMarket}, {}},
    {79, 79, {&kSLIndicativeQuote}, {}},
    {81, 81, {&kUSAQuote}, {}},
};

// This scan stops at the first nullptr because unused std::array slots are value-initialized to
// nullptr. An order written as {} therefore yields nullptr at once. The template covers both the
// 11-slot and the 8-slot orders.
template <size_t N>
const RecordField* first_set(const std::array<const RecordField*, N>& order,
                             const MarketData& data) {
  for (const RecordField* field : order) {
    if (field == nullptr) break;
    if (field->is_set(data)) return field;
  }
  return nullptr;
}

}  // namespace

// The early return depends on rows being sorted by first_type. Type 22 passes rows 1 through 7 and
// lands in 20..25, the K-line row. Type 5 passes row 4 and then meets first_type 7, so it returns
// nullptr. Type 90 runs past every row and also returns nullptr.
const RecordSelection* find_record_selection(int32_t market_data_type) {
  for (const RecordSelection& row : kSelections) {
    if (market_data_type < row.first_type) return nullptr;
    if (market_data_type <= row.last_type) return &row;
  }
  return nullptr;
}

// Take type-1 data with both mdBond and mdIndex set: this order tries kStock first and then kBond,
// so it picks mdBond. If only mdIndex is set, it tries kStock, kBond, kOption and kFund before
// reaching kIndex.
const RecordField* select_security_id_record(const MarketData& data) {
  const RecordSelection* row = find_record_selection(data.marketdatatype());
  return row == nullptr ? nullptr : first_set(row->security_id_order, data);
}

// For the same type-1 data, the handler order tries kStock and then kIndex, so it picks mdIndex
// rather than mdBond. Data whose only record is mdRate gets a security-id record but no handler
// record here. Type 7 always gets nullptr, because its handler order is empty.
const RecordField* select_handler_record(const MarketData& data) {
  const RecordSelection* row = find_record_selection(data.marketdatatype());
  return row == nullptr ? nullptr : first_set(row->handler_order, data);
}

}  // namespace com::zarq::kvr::gateway
