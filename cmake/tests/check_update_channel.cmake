# cmake -DFEED_URL=… -DPUBLIC_KEY=… -P check_update_channel.cmake: the
# configure-time check of the update channel on its own.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../VrelUpdateChannel.cmake)
vrel_check_update_channel("${FEED_URL}" "${PUBLIC_KEY}")
message(STATUS "update channel accepted")
