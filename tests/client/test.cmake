# The forked child of process_test.cpp turns LeakSanitizer's check at its exit off through
# __lsan_is_turned_off, which a sanitizer's shared runtime finds only among exported symbols.
set_target_properties(${KVR_TEST_TARGET} PROPERTIES ENABLE_EXPORTS ON)
