-- Loaded by the Ardour checks: puts the plug-in first on a track and returns its insert and its
-- parameters as Ardour's controls, by parameter id ("bypass", "out", "lookahead", ...).
return function (session, track)
    local plugin = ARDOUR.LuaAPI.new_plugin (session, "https://pelm.audio/plugins/transient", ARDOUR.PluginType.LV2, "")
    assert (not plugin:isnil (), "Pelm Transient not found on LV2_PATH")
    assert (track:add_processor_by_index (plugin, 0, nil, true) == 0)

    local insert = plugin:to_insert ()
    local controls = insert:to_automatable ()
    local property = {}
    for param in controls:all_automatable_params ():iter () do
        local ac = controls:automation_control (param, false)
        local id = ac:name ():match ("^property%-https://pelm%.audio/plugins/transient:(.*)")
        if id then property[id] = ac end
    end
    return insert, property
end
