# The fuzz targets' seed corpora as regression tests of the ordinary suite:
# each target built with the ordinary compiler and a main that feeds it every
# seed once.
set(ORVEXSET_CORPUS_TARGETS executable pool_file key_decoder entry find_key fat_image)
foreach(name IN LISTS ORVEXSET_CORPUS_TARGETS)
  add_executable(corpus_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzz.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/run_corpus_main.cpp)
  target_link_libraries(corpus_${name} PRIVATE orvexset_core)
  if(TARGET orvexset_sample)
    target_link_libraries(corpus_${name} PRIVATE orvexset_sample)
  endif()
  add_test(NAME corpus.${name}
           COMMAND corpus_${name} ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
endforeach()

# The image target's described seeds, read through the reader, and its
# mutator, whose mutants the target runs: unit tests of the ordinary suite.
add_executable(fuzz_fat_image_seeds_test ${CMAKE_CURRENT_LIST_DIR}/fat_image_seeds_test.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/fat_image_fuzz.cpp)
set_target_properties(fuzz_fat_image_seeds_test PROPERTIES ORVEXSET_USES_GTEST ON)
target_compile_definitions(fuzz_fat_image_seeds_test
  PRIVATE ORVEXSET_FAT_SEEDS="${CMAKE_CURRENT_LIST_DIR}/corpus/fat_image")
# GoogleTest comes through the tests' support library.
target_link_libraries(fuzz_fat_image_seeds_test PRIVATE orvexset_test_support orvexset_core)
include(GoogleTest)
gtest_discover_tests(fuzz_fat_image_seeds_test DISCOVERY_TIMEOUT 30)
