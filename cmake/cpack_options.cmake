# Read by cpack before each generator (CPACK_PROJECT_CONFIG_FILE): the
# archives' member times are the configure's SOURCE_DATE_EPOCH, never the
# time cpack runs, and the ZIP's local times are written as UTC.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_ARDO_SOURCE_DATE_EPOCH}")
set(ENV{TZ} UTC)
