# Builds the front end from a copy of ui/ (UI_DIR) in WORK into DIST, with the generated
# contract (CONTRACT) as src/generated/contract.ts: npm ci when the lock file changed,
# then npm run build.
foreach(var UI_DIR WORK DIST CONTRACT)
  if(NOT ${var})
    message(FATAL_ERROR "build_ui.cmake needs -D${var}=...")
  endif()
endforeach()

find_program(NPM npm REQUIRED)
file(MAKE_DIRECTORY ${WORK})
foreach(item index.html package.json package-lock.json vite.config.ts tsconfig.json)
  file(COPY_FILE ${UI_DIR}/${item} ${WORK}/${item} ONLY_IF_DIFFERENT)
endforeach()
foreach(dir src public)
  if(EXISTS ${WORK}/${dir})
    file(REMOVE_RECURSE ${WORK}/${dir})
  endif()
  if(EXISTS ${UI_DIR}/${dir})
    file(COPY ${UI_DIR}/${dir} DESTINATION ${WORK})
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK}/src/generated)
file(COPY_FILE ${CONTRACT} ${WORK}/src/generated/contract.ts)

set(ENV{npm_config_update_notifier} false)
set(ENV{npm_config_fund} false)
set(ENV{npm_config_audit} false)
file(READ ${WORK}/package-lock.json lock)
set(installed "")
if(EXISTS ${WORK}/node_modules/.lumbra-lock)
  file(READ ${WORK}/node_modules/.lumbra-lock installed)
endif()
if(NOT lock STREQUAL installed)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WORK}")
  endif()
  file(WRITE ${WORK}/node_modules/.lumbra-lock "${lock}")
endif()

# The page's build settings reach its code as import.meta.env; one left empty keeps the
# page's own default.
set(ENV{VITE_LUMBRA_TAKEOUT_URL} "${TAKEOUT_URL}")
set(ENV{VITE_LUMBRA_AMAZON_PHOTOS_URL} "${AMAZON_PHOTOS_URL}")
set(ENV{VITE_LUMBRA_PRICING_URL} "${PRICING_URL}")

execute_process(COMMAND ${NPM} run build -- --outDir ${DIST} --emptyOutDir
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${WORK}")
endif()
