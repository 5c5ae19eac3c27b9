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
