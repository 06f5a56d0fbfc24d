#ifndef KVR_PROCESS_PROPERTIES_PROPERTY_TABLE_H
#define KVR_PROCESS_PROPERTIES_PROPERTY_TABLE_H

namespace com::zarq::kvr::gateway {

// Empties the table and fills it with the built-in defaults, in their fixed order.
void reset_int_property_table();

// Sets every switch from its property (value 1 = on).
void refresh_switches();

// Logs every entry in table order between two rules of equals signs.
void dump_int_property_table();

}  // namespace com::zarq::kvr::gateway

#endif
