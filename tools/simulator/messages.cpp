#include "messages.hpp"

#include <map>

namespace sim {
namespace {

struct Text {
  const char* tr;
  const char* en;
};

const std::map<std::string_view, Text>& table() {
  static const std::map<std::string_view, Text> t = {
      {"bad_api_key", {"Geçersiz veya eksik API anahtarı.", "Invalid or missing API key."}},
      {"unauthenticated",
       {"Oturumunuz geçersiz veya süresi dolmuş. Lütfen tekrar giriş yapın.",
        "Your session is invalid or has expired. Please sign in again."}},
      {"not_found", {"Kayıt bulunamadı.", "Not found."}},
      {"no_route", {"İstenen uç nokta bulunamadı.", "The requested endpoint does not exist."}},
      {"bad_json", {"İstek gövdesi geçerli bir JSON nesnesi değil.", "The request body is not a valid JSON object."}},
      {"invalid", {"Gönderilen bilgiler geçersiz.", "The given data was invalid."}},
      {"must_be_text", {"Bu alan metin olmalıdır.", "This field must be text."}},
      {"bad_request", {"İstek anlaşılamadı.", "The request could not be understood."}},
      {"bad_method", {"Bu uç nokta bu yöntemi desteklemiyor.", "This endpoint does not support this method."}},
      {"body_too_large",
       {"İstek gövdesi çok büyük (en fazla 1 MiB).", "The request body is too large (at most 1 MiB)."}},
      {"target_too_long", {"İstek adresi çok uzun.", "The request address is too long."}},
      {"internal_error", {"Sunucuda beklenmeyen bir hata oluştu.", "An unexpected error occurred on the server."}},
      {"resend_wait",
       {"Yeni bir kod istemeden önce lütfen 30 saniye bekleyin.",
        "Please wait 30 seconds before asking for a new code."}},
      {"required", {"Bu alan zorunludur.", "This field is required."}},
      {"bad_credentials", {"Kullanıcı adı/e-posta veya şifre hatalı.", "Wrong user name/e-mail address or password."}},
      {"code_sent",
       {"Doğrulama kodu e-posta adresinize gönderildi.", "A verification code has been sent to your e-mail address."}},
      {"bad_code", {"Doğrulama kodu hatalı.", "The verification code is wrong."}},
      {"challenge_expired",
       {"Doğrulama süresi doldu. Lütfen yeniden giriş yapın.", "The verification has expired. Please sign in again."}},
      {"signed_in", {"Giriş başarılı.", "Signed in."}},
      {"registered", {"Hesabınız oluşturuldu.", "Your account has been created."}},
      {"username_format",
       {"Kullanıcı adı 3-50 karakter olmalı; yalnızca harf, rakam ve alt çizgi içerebilir.",
        "The user name must be 3 to 50 characters: letters, digits and the underscore only."}},
      {"username_taken", {"Bu kullanıcı adı zaten kullanılıyor.", "This user name is already taken."}},
      {"email_format", {"Geçerli bir e-posta adresi giriniz.", "Please enter a valid e-mail address."}},
      {"email_taken", {"Bu e-posta adresi zaten kayıtlı.", "This e-mail address is already registered."}},
      {"password_length", {"Şifre en az 6 karakter olmalıdır.", "The password must be at least 6 characters."}},
      {"current_password_wrong", {"Mevcut şifreniz hatalı.", "Your current password is wrong."}},
      {"logged_out", {"Çıkış yapıldı.", "Signed out."}},
      {"saved", {"Değişiklikler kaydedildi.", "Your changes have been saved."}},
      {"password_changed",
       {"Şifreniz değiştirildi; diğer oturumlarınız kapatıldı.",
        "Your password has been changed; your other sessions have been signed out."}},
      {"insufficient_credit", {"Yetersiz bakiye.", "Insufficient balance."}},
      {"domain_invalid", {"Lütfen geçerli bir alan adı giriniz.", "Please enter a valid domain name."}},
      {"subdomain_invalid",
       {"Lütfen geçerli bir alt alan adı giriniz (nokta içermemelidir).",
        "Please enter a valid subdomain name (must not contain dots)."}},
      {"subdomain_taken", {"Bu alt alan adı kullanımda.", "This subdomain is already in use."}},
      {"product_not_found", {"Ürün bulunamadı.", "Product not found."}},
      {"purchased", {"Satın alma tamamlandı.", "Purchase completed."}},
      {"license_moved", {"Lisans alan adı güncellendi.", "The licence domain has been updated."}},
      {"limit_invalid", {"limit pozitif bir tam sayı olmalıdır.", "limit must be a positive whole number."}},
      {"topup_range",
       {"Tutar 10 ile 50000 arasında bir tam sayı olmalıdır.", "The amount must be a whole number from 10 to 50000."}},
      {"order_created", {"Ödeme siparişi oluşturuldu.", "The payment order has been created."}},
      {"transfer_range",
       {"Tutar 1 ile 5000 arasında bir tam sayı olmalıdır.", "The amount must be a whole number from 1 to 5000."}},
      {"recipient_not_found", {"Alıcı bulunamadı.", "Recipient not found."}},
      {"recipient_self", {"Kendinize kredi gönderemezsiniz.", "You cannot send credit to yourself."}},
      {"transferred", {"Kredi gönderildi.", "The credit has been sent."}},
      {"coupon_invalid", {"Kupon kodu geçersiz.", "Invalid coupon code."}},
      {"coupon_used", {"Bu kupon daha önce kullanılmış.", "This coupon has already been used."}},
      {"coupon_redeemed", {"Kupon kullanıldı, bakiyenize eklendi.", "Coupon redeemed; the credit has been added."}},
      {"category_invalid", {"Geçersiz kategori.", "Invalid category."}},
      {"ticket_created", {"Destek talebiniz oluşturuldu.", "Your ticket has been opened."}},
      {"ticket_closed_no_reply",
       {"Bu destek talebi kapatılmış; yanıt gönderilemez.", "This ticket is closed; no more replies can be sent."}},
      {"reply_sent", {"Yanıtınız gönderildi.", "Your reply has been sent."}},
      {"ticket_closed", {"Destek talebi kapatıldı.", "The ticket has been closed."}},
      {"staff_auto_reply",
       {"Merhaba, mesajınız için teşekkürler. Ekibimiz talebinizi inceliyor ve en kısa sürede dönüş yapacak.",
        "Hello, thank you for your message. Our team is looking into your request and will get back to you "
        "shortly."}},
      {"no_mail_domain",
       {"E-posta adresi oluşturabileceğiniz bir alan adınız yok.",
        "You have no domain on which mailboxes can be created."}},
      {"mailbox_local_invalid",
       {"Adresin @ öncesi kısmı yalnızca küçük harf, rakam, nokta, tire ve alt çizgi içerebilir.",
        "The part before the @ may hold only lower-case letters, digits, dots, hyphens and underscores."}},
      {"mailbox_domain_invalid",
       {"Bu alan adında e-posta oluşturamazsınız.", "You cannot create mailboxes on this domain."}},
      {"mailbox_exists", {"Bu e-posta adresi zaten var.", "This e-mail address already exists."}},
      {"mailbox_created", {"E-posta hesabı oluşturuldu.", "The mailbox has been created."}},
      {"mailbox_password_rule",
       {"E-posta şifresi en az 10 karakter olmalı; harf ve rakam içermelidir.",
        "The mailbox password must be at least 10 characters, with letters and digits."}},
      {"mailbox_password_changed", {"E-posta şifresi değiştirildi.", "The mailbox password has been changed."}},
      {"mailbox_deleted", {"E-posta hesabı silindi.", "The mailbox has been deleted."}},
      {"comment_short", {"Yorum en az 3 karakter olmalıdır.", "The comment must be at least 3 characters."}},
      {"comment_added", {"Yorumunuz eklendi.", "Your comment has been added."}},
      {"unlinked", {"Hesap bağlantısı kaldırıldı.", "The account has been unlinked."}},
      {"order_paid", {"Ödeme alındı.", "Payment received."}},
      {"pay_title", {"PayTR Güvenli Ödeme (simülasyon)", "PayTR Secure Payment (simulation)"}},
      {"pay_button", {"Öde", "Pay"}},
      {"pay_done",
       {"Ödemeniz alındı. Uygulamaya dönebilirsiniz.", "Your payment has been received. You can return to the app."}},
      {"pay_already", {"Bu sipariş zaten ödendi.", "This order has already been paid."}},
      {"pay_amount", {"Ödenecek tutar", "Amount to pay"}},
      {"pay_order", {"Sipariş", "Order"}},
  };
  return t;
}

}  // namespace

Lang lang_from_header(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  if (v.size() >= 2 && (v[0] == 'e' || v[0] == 'E') && (v[1] == 'n' || v[1] == 'N')) return Lang::en;
  return Lang::tr;
}

std::string msg(Lang lang, std::string_view key) {
  auto it = table().find(key);
  if (it == table().end()) return std::string(key);
  return lang == Lang::en ? it->second.en : it->second.tr;
}

}  // namespace sim
