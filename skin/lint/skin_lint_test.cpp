// The client's skins against what the code uses: each window's skin builds from the program's
// archive, has every control the code finds, every image string decodes, and every tag the kit
// does not know has the factory the window's builder callback provides. Each window's change
// adds its skins to the table. The tones and icons packed beside the archive load too.
#include <gtest/gtest.h>

#include "skin/skin_archive.h"
#include "skin_lint.h"
#include "win32/desktop.h"
#include "win32/resource.h"
#include "win32/sound.h"

namespace {

using oxla_skin::SkinCheck;

// The frame images the sign-in window sets from code.
const std::vector<std::wstring> kLoginFrameImages = {
    L"file='Login_edit_nor.png' corner='36,2,30,2'",   L"file='Login_edit_hot.png' corner='36,2,30,2'",
    L"file='Login_com_user_nor.png' corner='36,2,30,2'", L"file='Login_com_user_hot.png' corner='36,2,30,2'",
    L"file='Login_edit_x_nor.png' corner='36,2,30,2'", L"file='Login_edit_x_hot.png' corner='36,2,30,2'",
};

std::vector<SkinCheck> ClientSkins() {
    return {
        {L"Login_Wnd_UI.xml",
         {L"btnclose", L"tab_Login_ui", L"opt_qrcode", L"opt_account", L"tab_login_mode",
          L"ui_qrcode_login", L"ui_qrcode_auth", L"btn_login_header", L"Lab_change_user",
          L"btn_regedit", L"btn_localfile", L"btn_users", L"edit_user", L"lab_tip_err_account",
          L"btn_pwd", L"edit_pwd", L"lab_tip_err_msg", L"chk_rember", L"chk_autologin",
          L"btn_forget", L"btn_login", L"tab_phone_auth", L"btn_phone_num", L"edit_phone_num",
          L"lab_err_phone", L"edit_sms_code_bind", L"btn_get_code_bind", L"lab_err_bind",
          L"btn_bind_phone", L"edit_auth_sms_code", L"btn_auth_get_code", L"lab_err_msg_auth",
          L"btn_auth_login", L"lab_tip_bind_succeed", L"ui_play_gif"},
         kLoginFrameImages,
         {L"LoginQRCodeUI", L"OxlaHeaderUI", L"OxlaSafeEdit", L"LoginPlayGif"}},
        {L"Login_Users_Wnd.xml", {L"list_user"}, {}, {}},
        {L"Login_Users_Item.xml", {L"list_item_user", L"user_name", L"user_del"}, {}, {}},
        {L"Login_PlayGifUI.xml", {L"gif_logo"}, {L"Login_loging2.gif"}, {}},
        {L"Login_QRCodeUI.xml",
         {L"Lab_qrcode", L"Lab_qrcode_tips1", L"Lab_qrcode_tips2", L"Lab_qrcode_mask",
          L"Lab_qrcode_tips", L"btn_qrcode_reload"},
         {L"QRCodeMask.png"},
         {}},
        {L"TrayIcon_Menu.xml",
         {L"menu_try_home", L"menu_try_syset", L"menu_try_unmusic", L"menu_try_out"},
         {},
         {}},
        {L"MessageBox_Wnd.xml",
         {L"btn_close", L"msg_image", L"msg_content", L"chk_del_file", L"msg_btn_yes",
          L"msg_btn_no"},
         {L"MessageBox_Wnd_error.png", L"MessageBox_Wnd_infor.png",
          L"MessageBox_Wnd_question.png", L"MessageBox_Wnd_warning.png"},
         {}},
        {L"Msg_Class_Fenqi.xml", {L"btn_close", L"msg_content", L"btn_pay"}, {}, {}},
        {L"AboutUS_Wnd.xml",
         {L"close_btn", L"btn_logo", L"lab_version", L"btn_oxla_url", L"btn_user_protocol"},
         {},
         {}},
        {L"Shared_QRCodeUI.xml",
         {L"shared_btn_close", L"shared_lab_title", L"shared_lab_qrcode",
          L"shared_lab_qrcode_mask", L"shared_lab_qrcode_tips", L"shared_btn_qrcode_reload",
          L"shared_lab_qrcode_tips1"},
         {},
         {}},
        {L"SucceedRemind.xml", {L"succeed_remind_lab_msg"}, {}, {}},
        {L"Homework_Wnd.xml",
         {L"btn_close", L"msg_content", L"btn_homwwork_analysis", L"btn_wrong_questions",
          L"btn_my_favorites"},
         {},
         {}},
        {L"Main_Chart_Wnd.xml",
         {L"lab_login_name", L"lab_level_icon", L"lab_login_desc", L"btn_login_header",
          L"btn_signation", L"btn_set", L"btn_min", L"btn_close", L"main_btn_date",
          L"main_btn_class", L"main_btn_video", L"main_btn_down", L"main_btn_questions",
          L"main_btn_answer"},
         {},
         {L"OxlaHeaderUI"}},
        {L"SystemSet_Wnd.xml",
         {L"close_btn", L"opt_open_startup", L"opt_out_", L"txt_down_path", L"btn_browse",
          L"opt_open_music", L"opt_close_music"},
         {},
         {}},
        {L"App_Update.xml", {L"pro_gress", L"lab_value"}, {}, {}},
        {L"Class_Wnd.xml",
         {L"opn_learn", L"opn_course", L"opn_video", L"opn_down", L"opn_message", L"minbtn",
          L"maxbtn", L"restorebtn", L"close_btn", L"tab_class", L"ui_date", L"ui_class",
          L"ui_video", L"ui_downs", L"ui_notes"},
         {},
         {L"MyDateUI", L"MyClassUI", L"MyVideoUI", L"MyDownUI", L"MyNotesUI"}},
        // The my-classes page, its lesson rows and its class-list menu.
        {L"Class_ClassUI.xml",
         {L"lab_class_name", L"btn_ref_class", L"gif_ref_class", L"nor_gif_ref",
          L"container_red_packet", L"gif_red_packet", L"btn_red_packet",
          L"btn_special_topic_course_reminder", L"hor_class_list_area", L"opn_class_all_course",
          L"opn_class_system_class", L"opn_class_special_course", L"opn_class_additional_course",
          L"opn_class_course", L"opn_class_learn", L"tab_class_course", L"list_course",
          L"list_audit_course", L"btn_audit_class", L"btn_back_class", L"btn_audit_class_tip",
          L"hor_class_content", L"ver_norclass", L"ver_class_false", L"ver_class_fenqi",
          L"ver_class_info", L"ver_load_class_info_failed", L"ver_loading_class_info",
          L"gif_url_loading_class_list", L"btn_load_class_retry", L"ver_class_true", L"ver_tip",
          L"btn_iknow", L"ver_no_internet", L"btn_info_retry", L"gif_url_loading_class",
          L"lab_class_false", L"lab_info_content", L"lab_info_content_2", L"btn_info_action",
          L"btn_fenqipay", L"lab_fq_paytime"},
         {},
         {}},
        {L"Class_Course_Chapter_Item.xml", {L"lab_chapter_name"}, {}, {}},
        {L"Class_Course_Item.xml",
         {L"lab_course_name", L"con_shared", L"con_shared_lock_icon", L"con_live", L"hor_levl",
          L"btn_course_play_live", L"hor_class_buttons", L"container_course_play",
          L"btn_course_play", L"btn_course_play_audio", L"container_course_ppt", L"btn_course_ppt",
          L"gif_course_ppt", L"container_course_homework", L"btn_course_homework",
          L"container_course_down", L"btn_course_down", L"gif_course_course", L"btn_course_update",
          L"lab_course_time"},
         {L"file='Class_Course_PPT_Complate_nor.png' dest='2,11,60,39'",
          L"file='Class_Course_PPT_Complate_hot.png' dest='2,11,60,39'",
          L"file='Class_Course_PPT_Complate_puh.png' dest='2,11,60,39'",
          L"file='Class_Course_Down_Complate_nor.png' dest='2,11,60,39'",
          L"file='Class_Course_Down_Complate_hot.png' dest='2,11,60,39'",
          L"file='Class_Course_Down_Complate_puh.png' dest='2,11,60,39'",
          L"file='Class_Course_Btn_enter_nor.png' dest='2,11,60,39'",
          L"file='Class_Course_Btn_enter_hot.png' dest='2,11,60,39'",
          L"file='Class_Course_Btn_enter_puh.png' dest='2,11,60,39'",
          L"file='Class_Course_Btn_enter_dis.png' dest='2,11,60,39'",
          L"file='Class_Course_Btn_video_nor.png' dest='2,11,60,39'",
          L"file='Class_Course_Btn_video_hot.png' dest='2,11,60,39'",
          L"file='Class_Course_Btn_video_puh.png' dest='2,11,60,39'",
          L"file='Class_Course_Btn_video_dis.png' dest='2,11,60,39'"},
         {}},
        {L"Class_ClassUI_Class_List.xml", {L"menu_class_list"}, {}, {}},
        // The class data list window of a lesson and its rows.
        {L"Class_Big_Class_Data_List.xml",
         {L"big_class_data_btn_close", L"big_class_data_header", L"big_class_data_no_data_show",
          L"big_class_data_data_list_show", L"big_class_data_data_list"},
         {},
         {L"OxlaHeaderUI"}},
        {L"Class_Big_Class_Data_List_Item.xml",
         {L"big_class_data_list_item_data_name", L"big_class_data_list_item_btn_down"},
         {},
         {}},
        // The downloads page, its two row kinds, and what it sets from code (type icons, the
        // "more" button).
        {L"Class_DownUI.xml",
         {L"opn_down_loaded", L"opn_down_loading", L"tab_down_libs", L"list_down_loadeds",
          L"list_down_search", L"list_down_loading", L"tip_nodata_loading", L"tip_nodata_loaded",
          L"edt_search"},
         {L"file='Default_Btn_More_nor.png' dest='0,9,35,21'",
          L"file='Default_Btn_More_hot.png' dest='0,9,35,21'"},
         {}},
        {L"Class_Downloaded_Item.xml",
         {L"list_item_down_loaded", L"lab_down_name", L"lab_down_time", L"lab_down_size",
          L"btn_down_file", L"btn_down_dict", L"btn_down_delete", L"con_down_type"},
         {L"file='Default_Ex_ppt.png' dest='0,10,16,30'",
          L"file='Default_Ex_excel.png' dest='0,10,16,30'",
          L"file='Default_Ex_image.png' dest='0,10,16,30'",
          L"file='Default_Ex_mp3.png' dest='0,10,16,30'",
          L"file='Default_Ex_pdf.png' dest='0,10,16,30'",
          L"file='Default_Ex_psd.png' dest='0,10,16,30'",
          L"file='Default_Ex_rar.png' dest='0,10,16,30'",
          L"file='Default_Ex_text.png' dest='0,10,16,30'",
          L"file='Default_Ex_video.png' dest='0,10,16,30'",
          L"file='Default_Ex_word.png' dest='0,10,16,30'",
          L"file='Default_Ex_default.png' dest='0,10,16,30'"},
         {}},
        {L"Class_Downloading_Item.xml",
         {L"lab_down_name", L"hor_down_progress", L"pro_down_progress", L"lab_down_progress",
          L"lab_down_size", L"btn_down_begin", L"btn_down_pause", L"btn_down_close",
          L"con_down_type"},
         {},
         {}},
        // The messages page, its list items and the pager's buttons.
        {L"Class_NoteUI.xml",
         {L"opn_note_class", L"opn_note_system", L"lab_note_class_count",
          L"lab_note_system_count", L"tab_note_list_or_content", L"list_note",
          L"hor_list_foot_bar", L"btn_note_back", L"web_notice_content", L"lab_msg_list_error",
          L"btn_msg_list_retry"},
         {L"file='Chart_menu_hot.png' corner='2,2,2,2'",
          L"file='Chart_menu_pos.png' corner='2,2,2,2'"},
         {L"WkeWebkit", L"ListFootBarUI"}},
        {L"Class_NoteUI_Note_Item.xml",
         {L"listitem_note", L"con_note_type", L"con_note_type_point", L"lab_note_class",
          L"lab_note_time"},
         {L"file='Class_NoteUI_Sys_Note.png' dest='17,10,43,36'"},
         {}},
        // The study calendar, its day cells and the day-lessons pop-up.
        {L"Class_DateUI.xml", {L"lab_class_name", L"til_date_list", L"btn_left", L"btn_right"},
         {}, {}},
        {L"Class_Curr_Mouth_Item.xml", {L"lab_date_day", L"ctl_date_ishave", L"btn_date"},
         {L"Class_DateUI_HasClass_White_img.png", L"Class_DateUI_CurrDay_img.png"}, {}},
        {L"Class_Other_Mouth_Item.xml", {L"lab_date_day"}, {}, {}},
        {L"Class_Date_Course_Wnd.xml",
         {L"close_btn_date_course_wnd", L"list_course", L"ver_no_data"}, {}, {}},
        {L"Class_Date_Course_Item.xml",
         {L"lab_class_name", L"lab_course_name", L"lab_class_time", L"hor_buttons",
          L"btn_course_play", L"btn_course_down", L"ctl_lastline"},
         {L"file='Class_Course_Down_Complate_nor.png' dest='6,0,64,26'",
          L"file='Class_Course_Down_Complate_hot.png' dest='6,0,64,26'",
          L"file='Class_Course_Down_Complate_puh.png' dest='6,0,64,26'"},
         {}},
        // The audit windows and their rows; the default avatars are set by the code.
        {L"Class_Audit_Wnd.xml",
         {L"ver_has_attend_class", L"ver_no_attend_class", L"ver_show_attend_class",
          L"ver_loading_attend_class", L"gif_loading_attend_class", L"list_classes_history",
          L"list_classes_start", L"list_classes_over", L"tab_attend_class_type",
          L"opt_classes_history", L"opt_classes_over", L"opt_classes_start",
          L"hor_attend_class_type", L"btn_audit", L"btn_close"},
         {L"TecherHeaderIcon.png", L"Default_header_72x72.png"},
         {}},
        {L"Class_Audit_Expired_Wnd.xml",
         {L"ver_has_attend_class", L"ver_no_attend_class", L"ver_show_attend_class",
          L"ver_loading_attend_class", L"gif_loading_attend_class", L"list_classes_over",
          L"btn_audit", L"btn_close", L"title_attend_class_expired"},
         {},
         {}},
        {L"Class_Audit_Item.xml",
         {L"lab_audit_name", L"lab_audit_chapter", L"header_audit_teacher", L"lab_audit_teacher",
          L"lab_audit_time"},
         {},
         {L"OxlaHeaderUI"}},
        {L"Class_Audit_Item_Null.xml",
         {L"lab_audit_no_class_msg"},
         {},
         {L"OxlaListContainerElement"}},
        {L"Class_Audit_Expired_Item.xml",
         {L"lab_audit_name", L"header_audit_teacher", L"lab_audit_teacher", L"lab_audit_time"},
         {},
         {L"OxlaHeaderUI"}},
        {L"Class_Audit_Expired_Item_Null.xml",
         {L"lab_audit_no_class_msg"},
         {},
         {L"OxlaListContainerElement"}},
        // The video-course page and its tiles.
        {L"Class_VideoUI.xml",
         {L"ver_video", L"ver_norclass_video", L"ver_no_internet_video", L"ver_loading_video_list",
          L"gif_url_loading_video_list", L"var_video_list", L"til_video_list",
          L"ver_loading_gif_video", L"gif_url_loading_video", L"ver_video_load_error",
          L"btn_load_video_retry", L"ver_no_video_course", L"lab_no_video_course",
          L"ver_video_info", L"lab_video_info_content", L"lab_video_info_content_2",
          L"btn_video_info_action", L"lab_sku_name", L"com_video_course_type", L"btn_more_sku",
          L"btn_ref_sku", L"gif_ref_sku", L"nor_gif_refsku"},
         {},
         {}},
        {L"Class_VideoUI_List_Item.xml",
         {L"con_video_img", L"con_video_type", L"lab_video_name", L"btn_video_item"},
         {L"Class_VideoUI_Default_img.png", L"Class_VideoUI_List_Item_vip.png",
          L"Class_VideoUI_List_Item_zs.png"},
         {}},
        // The my-classes page's notices and the special-topic picture.
        {L"Class_Delay_Succeed.xml",
         {L"class_delay_succeed_msg_time", L"class_delay_succeed_btn_close",
          L"class_delay_succeed_btn_ok"},
         {},
         {}},
        {L"ShowClassDelayInfo.xml",
         {L"class_delay_info_rich_edit_msg", L"class_delay_info_btn_close"}, {}, {}},
        {L"ShowClassExpiredInfo.xml",
         {L"show_class_expired_rich_text", L"show_class_expired_close_btn"}, {}, {}},
        {L"ShowRedPackageInfo.xml",
         {L"vlayout_background", L"show_red_package_info_content",
          L"show_red_package_info_btn_close"},
         {},
         {L"AnimLayout"}},
        {L"Class_Topic_Picture.xml",
         {L"special_topic_course_reminder_bkimage", L"special_topic_course_reminder_btn_close"},
         {},
         {}},
        {L"Main_Chart_Menu.xml",
         {L"menu_change", L"menu_sysset", L"menu_help", L"menu_feedback", L"menu_aboutus",
          L"menu_publicity_of_qualification_certificate", L"menu_quit"},
         {},
         {}},
    };
}

TEST(ClientSkinTest, EverySkinMatchesWhatTheCodeUses) {
    ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
    const std::vector<std::string> problems = oxla_skin::LintSkins(ClientSkins(), OXLA_SKIN_UI);
    for (const std::string& problem : problems)
        ADD_FAILURE() << problem;
}

// Every clickable control of the client's skins shows its words or a picture in every state;
// only the controls the code fills at run time may be blank in the skin.
TEST(ClientSkinTest, EveryClickableControlHasAFace) {
    ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
    std::vector<std::wstring> files;
    for (const SkinCheck& check : ClientSkins())
        files.push_back(check.file);
    const std::vector<oxla_skin::CodeFaces> byCode = {
        {L"Main_Chart_Wnd.xml", {L"btn_signation"}},          // the signature's words
        {L"Class_ClassUI.xml", {L"btn_info_action"}},
        {L"Class_VideoUI.xml", {L"btn_video_info_action"}},
        {L"Class_Curr_Mouth_Item.xml", {L"btn_date"}},  // over the day's number, framed when hot
    };
    const std::vector<std::string> problems = oxla_skin::LintFaces(files, byCode, OXLA_SKIN_UI);
    for (const std::string& problem : problems)
        ADD_FAILURE() << problem;
}

TEST(ClientSkinTest, TonesAndIconsArePackedBesideTheArchive) {
    win32::ClearPlayedSoundsForTesting();
    EXPECT_TRUE(PlaySoundW(MAKEINTRESOURCEW(117), nullptr, SND_RESOURCE));
    EXPECT_TRUE(PlaySoundW(MAKEINTRESOURCEW(118), nullptr, SND_RESOURCE));
    const auto played = win32::PlayedSoundsForTesting();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].durationMs, 400u);
    EXPECT_EQ(played[1].durationMs, 250u);
    for (WORD id : {104, 105}) {
        HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(id));
        EXPECT_NE(icon, nullptr) << id;
        EXPECT_EQ(win32::IconResourceId(icon), id);
    }
}

}  // namespace
