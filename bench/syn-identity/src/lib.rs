//! `#[identity]`: parse the item as a function with syn, print it with quote.
use proc_macro::TokenStream;

#[proc_macro_attribute]
pub fn identity(_args: TokenStream, item: TokenStream) -> TokenStream {
    let function = syn::parse_macro_input!(item as syn::ItemFn);
    quote::quote!(#function).into()
}
