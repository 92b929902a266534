# The program's libraries: one per folder of src, in layer order. A layer links, and so can
# include, only the layers below it; each layer's headers are reachable only through its own
# include root, so an include that runs against the order fails to build. db/client includes
# nothing but base. Included by the main build and by the fuzz build.
#
#   base  <-  csv
#   base  <-  db/client  <-  db (with csv)  <-  load  <-  app

set(ROWFEED_base_SOURCES base/encoding.cpp base/interrupt.cpp base/messages.cpp base/private_file.cpp base/text.cpp)
set(ROWFEED_csv_SOURCES csv/csv_stream.cpp csv/field_scanner.cpp csv/file_encoding.cpp
  csv/pre_scan.cpp csv/record_reader.cpp)
set(ROWFEED_dbclient_SOURCES
  db/client/client.cpp
  db/client/binding.cpp
  db/client/bound_shape.cpp
  db/client/row.cpp
  db/client/failed_column.cpp
  db/client/codec.cpp
  db/client/engines.cpp
  db/client/numeric_literal.cpp
  db/client/sqlite_backend.cpp
  db/client/sqlite_connection.cpp
  db/client/sqlite_functions.cpp
  db/client/date_text.cpp
  db/client/postgres_backend.cpp
  db/client/postgres_copy_batch.cpp
  db/client/postgres_pipeline.cpp
  db/client/postgres_trial.cpp
  db/client/postgres_conninfo.cpp
  db/client/postgres_copy.cpp
  db/client/postgres_dictionary.cpp
  db/client/postgres_lexer.cpp
  db/client/postgres_libpq.cpp
  db/client/postgres_session.cpp)
set(ROWFEED_db_SOURCES db/column_mistakes.cpp db/column_resolution.cpp db/session.cpp db/table_origin.cpp db/typed_names.cpp)
set(ROWFEED_load_SOURCES load/batch.cpp load/check.cpp load/column_note.cpp load/date_forms.cpp load/insert_builder.cpp load/policies.cpp
  load/record_driver.cpp load/rejects.cpp load/run_file.cpp load/statement_log.cpp
  load/stop_report.cpp)
set(ROWFEED_app_SOURCES app/arguments.cpp app/run.cpp app/secrets.cpp app/start_up.cpp)

# rowfeed_add_layers(PREFIX SRC_DIR): the libraries PREFIX_base ... PREFIX_app over the
# sources in SRC_DIR; ROWFEED_LAYER_TARGETS names them in layer order.
function(rowfeed_add_layers prefix src)
  set(roots ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_include)
  # One root per layer, holding only that layer's folder (as a link into the sources).
  foreach(layer base csv db app load)
    file(MAKE_DIRECTORY ${roots}/${layer})
    file(CREATE_LINK ${src}/${layer} ${roots}/${layer}/${layer} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${roots}/dbclient/db)
  file(CREATE_LINK ${src}/db/client ${roots}/dbclient/db/client SYMBOLIC)

  set(targets)
  foreach(layer base csv dbclient db load app)
    set(sources)
    foreach(file ${ROWFEED_${layer}_SOURCES})
      list(APPEND sources ${src}/${file})
    endforeach()
    add_library(${prefix}_${layer} STATIC ${sources})
    target_include_directories(${prefix}_${layer} PUBLIC ${roots}/${layer})
    list(APPEND targets ${prefix}_${layer})
  endforeach()

  # The version the console texts name: the project's own, or 0 in a build of parts.
  set(version "${rowfeed_VERSION}")
  if(NOT version)
    set(version 0)
  endif()
  target_compile_definitions(${prefix}_base PUBLIC ROWFEED_VERSION="${version}")

  target_link_libraries(${prefix}_csv PUBLIC ${prefix}_base)
  target_link_libraries(${prefix}_dbclient PUBLIC ${prefix}_base)
  target_link_libraries(${prefix}_db PUBLIC ${prefix}_dbclient ${prefix}_csv)
  target_link_libraries(${prefix}_load PUBLIC ${prefix}_db)
  target_link_libraries(${prefix}_app PUBLIC ${prefix}_load)
  set(ROWFEED_LAYER_TARGETS ${targets} PARENT_SCOPE)
endfunction()
