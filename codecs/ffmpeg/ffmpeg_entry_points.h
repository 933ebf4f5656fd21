// The entry points bound from each FFmpeg library, in binding order, as lists of
// macro calls: X(name) for a function the FFmpeg headers declare, U(name) for one of a
// library whose headers the program does not use. Every name of a library's list must
// be exported, or the library is refused. Kept apart from the FFmpeg headers so that
// stand-in libraries for the tests can be generated from the same lists.
#pragma once

// clang-format off
#define QL_FFMPEG_AVFORMAT(X)          \
    X(avformat_network_init)           \
    X(avformat_alloc_context)          \
    X(avformat_free_context)           \
    X(avformat_new_stream)             \
    X(avformat_alloc_output_context2)  \
    X(avformat_open_input)             \
    X(avformat_close_input)            \
    X(av_seek_frame)                   \
    X(avformat_seek_file)              \
    X(avformat_find_stream_info)       \
    X(av_find_input_format)            \
    X(av_probe_input_buffer2)          \
    X(av_find_best_stream)             \
    X(av_stream_get_end_pts)           \
    X(av_read_frame)                   \
    X(avformat_write_header)           \
    X(av_interleaved_write_frame)      \
    X(av_write_trailer)                \
    X(av_codec_get_id)                 \
    X(av_codec_get_tag)                \
    X(av_codec_get_tag2)               \
    X(avio_alloc_context)              \
    X(avio_context_free)               \
    X(avio_seek)                       \
    X(avio_open)                       \
    X(avio_close)                      \
    X(avformat_index_get_entries_count) \
    X(avformat_version)

// The libavcodec list, also holding its packet, parser and encoder entry points. Names are bound
// in the order they are listed, so where a name is placed changes the binding order. Each name
// must be exported by the loaded library, so a new entry point that an older library lacks makes
// that whole library refused.
#define QL_FFMPEG_AVCODEC(X)           \
    X(avcodec_find_decoder)            \
    X(avcodec_descriptor_get)          \
    X(avcodec_descriptor_get_by_name)  \
    X(av_get_profile_name)             \
    X(avcodec_alloc_context3)          \
    X(avcodec_free_context)            \
    X(avcodec_parameters_to_context)   \
    X(avcodec_open2)                   \
    X(avcodec_send_packet)             \
    X(avcodec_receive_frame)           \
    X(avcodec_find_encoder)            \
    X(avcodec_find_encoder_by_name)    \
    X(avcodec_send_frame)              \
    X(avcodec_receive_packet)          \
    X(avcodec_flush_buffers)           \
    X(av_get_audio_frame_duration)     \
    X(av_packet_alloc)                 \
    X(av_new_packet)                   \
    X(av_packet_free)                  \
    X(av_packet_unref)                 \
    X(av_packet_move_ref)              \
    X(av_packet_copy_props)            \
    X(av_packet_new_side_data)         \
    X(av_parser_init)                  \
    X(av_parser_parse2)                \
    X(av_parser_close)                 \
    X(avcodec_parameters_from_context) \
    X(avcodec_parameters_copy)         \
    X(avcodec_version)

// The libavutil list: frames, the audio FIFO, channel layouts, options, rescaling, dictionaries
// and logging. OpenFfmpegInput calls av_dict_set and av_dict_free through the bindings made from
// these names, to build the protocol whitelist it passes to avformat_open_input, so those two must
// stay listed.
#define QL_FFMPEG_AVUTIL(X)                \
    X(av_malloc)                           \
    X(av_mallocz)                          \
    X(av_strdup)                           \
    X(av_free)                             \
    X(av_freep)                            \
    X(av_frame_alloc)                      \
    X(av_frame_free)                       \
    X(av_frame_unref)                      \
    X(av_frame_get_buffer)                 \
    X(av_frame_copy)                       \
    X(av_audio_fifo_free)                  \
    X(av_audio_fifo_alloc)                 \
    X(av_audio_fifo_realloc)               \
    X(av_audio_fifo_write)                 \
    X(av_audio_fifo_read)                  \
    X(av_audio_fifo_size)                  \
    X(av_channel_layout_default)           \
    X(av_channel_layout_copy)              \
    X(av_channel_layout_compare)           \
    X(av_channel_layout_uninit)            \
    X(av_opt_set_int)                      \
    X(av_opt_set_double)                   \
    X(av_opt_set_bin)                      \
    X(av_opt_set_sample_fmt)               \
    X(av_opt_set_chlayout)                 \
    X(av_samples_alloc)                    \
    X(av_samples_get_buffer_size)          \
    X(av_samples_alloc_array_and_samples)  \
    X(av_sample_fmt_is_planar)             \
    X(av_rescale)                          \
    X(av_rescale_rnd)                      \
    X(av_rescale_q)                        \
    X(av_rescale_q_rnd)                    \
    X(av_rescale_delta)                    \
    X(av_reduce)                           \
    X(av_mul_q)                            \
    X(av_dict_set)                         \
    X(av_dict_get)                         \
    X(av_dict_free)                        \
    X(av_get_sample_fmt_name)              \
    X(av_get_sample_fmt)                   \
    X(av_get_pix_fmt)                      \
    X(av_get_pix_fmt_name)                 \
    X(av_image_fill_arrays)                \
    X(av_strerror)                         \
    X(av_log_get_level)                    \
    X(av_log_set_level)                    \
    X(av_log_set_callback)                 \
    X(av_default_get_category)             \
    X(av_log_format_line)                  \
    X(av_int_list_length_for_size)         \
    X(avutil_version)

// The libswresample list, the functions a resampler such as SwrHelper's is built from:
// swr_alloc_set_opts2 sets the input and output formats, swr_init prepares the resampler and
// swr_convert converts. A call to swr_convert with null input gives back what the resampler still
// holds, which is how a flush at the end works.
#define QL_FFMPEG_SWRESAMPLE(X)  \
    X(swr_alloc)                 \
    X(swr_alloc_set_opts2)       \
    X(swr_init)                  \
    X(swr_free)                  \
    X(swr_convert)               \
    X(swr_get_delay)             \
    X(swresample_version)        \
    X(swresample_configuration)

// A U list: the program does not use libswscale's headers, so these names are bound by name alone.
// They still count as exports the library must have; a libswscale that lacks any of these four is
// refused.
#define QL_FFMPEG_SWSCALE(U)  \
    U(sws_freeContext)        \
    U(sws_getContext)         \
    U(sws_scale)              \
    U(swscale_version)

// A U list like the libswscale one. The av_buffersrc_ and av_buffersink_ names are also
// libavfilter exports, so they are looked up in that library like the avfilter_ names. A library
// missing any of the twelve is refused.
#define QL_FFMPEG_AVFILTER(U)        \
    U(avfilter_get_by_name)          \
    U(avfilter_graph_alloc)          \
    U(avfilter_graph_create_filter)  \
    U(avfilter_graph_config)         \
    U(avfilter_graph_free)           \
    U(avfilter_inout_alloc)          \
    U(avfilter_inout_free)           \
    U(avfilter_graph_parse_ptr)      \
    U(av_buffersrc_add_frame_flags)  \
    U(av_buffersink_get_frame_rate)  \
    U(av_buffersink_get_frame)       \
    U(avfilter_version)

// libpostproc is checked for a single export, its version function, so any libpostproc that
// exports postproc_version passes the binding.
#define QL_FFMPEG_POSTPROC(U)  \
    U(postproc_version)
// clang-format on
